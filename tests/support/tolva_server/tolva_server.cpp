/*
 * Keeps the people, teams, games, sessions and faults of a test coordination server in memory and
 * answers requests from them. Tests fill the tables through the public methods while connection
 * threads enter at handle(), which records the request, lets a planted fault step in, and then has
 * route() pick the handler by path. Both sides meet at lock_: public methods take it themselves,
 * whereas bearer, role_in, role_in_game, refuse_for_game and device_of read the tables without it
 * and need a caller that holds it. One counter numbers sessions, keys and codes, so those made
 * here do not repeat a number.
 */
#include "support/tolva_server/tolva_server.h"

#include <chrono>

#include "ossel/commit.h"
#include "support/tolva_server/live_line.h"
#include "tolva_client/keys.h"

namespace tarnel::testing::tolva_server {

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TolvaServer::TolvaServer() : TolvaServer(Options()) {}

// When the certificate cannot be loaded this returns early and http_ stays null, which the
// destructor allows for.
TolvaServer::TolvaServer(Options options) : options_(std::move(options)) {
  std::shared_ptr<SSL_CTX> tls;
  if (!options_.cert_file.empty()) {
    auto context = tls_context(options_.cert_file, options_.key_file);
    if (!context) return;
    tls = *context;
  }
  http_ = std::make_unique<HttpServer>([this](const Request& r) { return handle(r); }, tls,
                                       options_.port, options_.host);
}

TolvaServer::~TolvaServer() {
  // Shutting the live connections first lets their read loops end, so their threads are not left
  // waiting for frames when the server stops.
  drop_live_lines();
  if (http_) http_->stop();
}

std::string TolvaServer::base() const {
  // With a certificate the address names localhost, whatever host was set, because the certificate
  // is checked against the name in the URL.
  if (!options_.cert_file.empty()) return "https://localhost:" + std::to_string(port());
  return "http://" + options_.host + ":" + std::to_string(port());
}

std::string TolvaServer::link(std::string_view org, std::string_view game) const {
  return base() + "/" + std::string(org) + "/" + std::string(game);
}

// Adds the person, or replaces the one with that id, and signs them in. Each call makes a further
// session and leaves earlier ones valid: for "me", a counter that becomes 1 gives the token
// "sess-me-1".
std::string TolvaServer::add_person(const Person& person, std::string_view computer) {
  std::lock_guard hold(lock_);
  people_[person.id] = person;
  std::string token = "sess-" + person.id + "-" + std::to_string(++counter_);
  sessions_[token] = {"s" + std::to_string(counter_), person.id, std::string(computer),
                      now_seconds(), now_seconds()};
  return token;
}

// Can be repeated: a game that has a key keeps its key and secret, and an owner who already has a
// role in the team is not added again. An empty owner makes the team without adding anybody, which
// game_key and machine_key use to be sure the game exists.
void TolvaServer::make_game(std::string_view org, std::string_view game, std::string_view owner) {
  std::lock_guard hold(lock_);
  std::string name = std::string(org) + "/" + std::string(game);
  Game& made = games_[name];
  if (made.key.empty()) {
    made.key = "key-" + std::string(org) + "-" + std::string(game) + "-" + std::to_string(++counter_);
    keys_[made.key] = name;
    // Only the low 8 bits of the counter fit, so 257 would store 1.
    made.lan_secret.bytes[0] = static_cast<std::uint8_t>(counter_);
    made.lan_secret.bytes[31] = 0x5e;
  }
  Team& team = teams_[std::string(org)];
  if (!owner.empty() && role_in(owner, org).empty()) {
    team.members.push_back({std::string(owner), "owner", now_seconds()});
  }
}

std::string TolvaServer::game_key(std::string_view org, std::string_view game) {
  // Called before the lock is taken, since make_game takes it too.
  make_game(org, game, "");
  std::lock_guard hold(lock_);
  return games_[std::string(org) + "/" + std::string(game)].key;
}

std::string TolvaServer::machine_key(std::string_view org, std::string_view game) {
  make_game(org, game, "");
  std::lock_guard hold(lock_);
  std::string key = std::string(tolva_client::kMachineKeyPrefix) + std::string(org) + "-" +
                    std::string(game) + "-" + std::to_string(++counter_);
  // The key goes into keys_ like a game's own key, so bearer() finds its game there; machine_keys_
  // only marks it as a machine's. Each call adds another key, and the earlier ones go on working.
  keys_[key] = std::string(org) + "/" + std::string(game);
  machine_keys_.insert(key);
  return key;
}

// Changes the role of a member in place, keeping the time first recorded, or adds the person when
// the team does not have them.
void TolvaServer::set_member(std::string_view org, std::string_view person, std::string_view role) {
  std::lock_guard hold(lock_);
  Team& team = teams_[std::string(org)];
  for (TeamMember& member : team.members) {
    if (member.person != person) continue;
    member.role = std::string(role);
    return;
  }
  team.members.push_back({std::string(person), std::string(role), now_seconds()});
}

void TolvaServer::add_guest(std::string_view org, std::string_view game, std::string_view person,
                            std::string_view role) {
  std::lock_guard hold(lock_);
  // Appended without looking for an earlier entry; when a person is a guest of the same game
  // twice, role_in_game returns the first role.
  teams_[std::string(org)].guests.push_back(
      {std::string(person), std::string(game), std::string(role), now_seconds()});
}

cas::Hash32 TolvaServer::publish_release(std::string_view org, std::string_view game,
                                         std::string_view channel, ReleaseRecord record) {
  ossel::Commit commit;
  commit.kind = ossel::CommitKind::Release;
  commit.tree_root = record.tree_root;
  commit.number = record.number;
  commit.when = record.when;
  commit.title = std::move(record.title);
  commit.message = "Release to " + std::string(channel);
  // The record goes in as given, so that tests can publish one a client
  // must refuse.
  const Bytes typed = commit.json();
  Json parsed = *Json::parse(std::string_view(reinterpret_cast<const char*>(typed.data()), typed.size()));
  parsed.set("release", std::move(record.release));
  const std::string text = parsed.to_string();
  Bytes bytes(text.begin(), text.end());
  // The id is taken from the final bytes, after the release record went in, so it matches what is
  // stored. The commit and the ref to it are then set under one hold of the lock, and no request
  // sees the ref without its commit.
  const cas::Hash32 id = ossel::commit_id(bytes);
  std::lock_guard hold(lock_);
  Game& g = games_[std::string(org) + "/" + std::string(game)];
  g.commits[id] = std::move(bytes);
  g.refs["refs/releases/" + std::string(channel)] = id;
  return id;
}

void TolvaServer::put_object(std::string_view org, std::string_view game, const cas::Hash32& id,
                             Object object) {
  std::lock_guard hold(lock_);
  games_[std::string(org) + "/" + std::string(game)].objects[id] = std::move(object);
}

void TolvaServer::set_ref(std::string_view org, std::string_view game, const std::string& ref,
                          const cas::Hash32& id) {
  std::lock_guard hold(lock_);
  games_[std::string(org) + "/" + std::string(game)].refs[ref] = id;
}

void TolvaServer::set_device_timing(DeviceTiming timing) {
  std::lock_guard hold(lock_);
  device_timing_ = std::move(timing);
}

// Finds a grant by the code the person types, whereas devices_ is keyed by the code the client
// polls with. The pointer leads into devices_, so it may be used only under the same hold of the
// lock.
TolvaServer::DeviceGrant* TolvaServer::device_of(std::string_view user_code) {
  for (auto& [code, grant] : devices_) {
    if (grant.user_code == user_code) return &grant;
  }
  return nullptr;
}

void TolvaServer::approve_device(std::string_view user_code, std::string_view person) {
  std::lock_guard hold(lock_);
  // Only marks the grant; the session is made when the client next polls and is not told to slow
  // down. An unknown code changes nothing.
  if (DeviceGrant* grant = device_of(user_code)) grant->person = std::string(person);
}

void TolvaServer::refuse_device(std::string_view user_code) {
  std::lock_guard hold(lock_);
  if (DeviceGrant* grant = device_of(user_code)) grant->refused = true;
}

void TolvaServer::set_browser_person(std::string_view person) {
  std::lock_guard hold(lock_);
  browser_person_ = std::string(person);
}

void TolvaServer::fail_next(Fault fault) {
  std::lock_guard hold(lock_);
  faults_.push_back(std::move(fault));
}

void TolvaServer::clear_faults() {
  std::lock_guard hold(lock_);
  faults_.clear();
}

// Plays a server-side clean-up: commits that no ref points to directly and packs not in kept_packs
// are dropped, and their ids are kept in `cleared`. With commits A and B and one ref to A, B goes
// and A stays, even if A was built on B. The epoch rises even when nothing is dropped.
void TolvaServer::clear_out(std::string_view org, std::string_view game) {
  std::lock_guard hold(lock_);
  Game& g = games_[std::string(org) + "/" + std::string(game)];
  ++g.epoch;
  std::set<cas::Hash32> pointed;
  for (const auto& [name, id] : g.refs) pointed.insert(id);
  for (auto it = g.commits.begin(); it != g.commits.end();) {
    if (pointed.count(it->first)) {
      ++it;
      continue;
    }
    g.cleared.insert(it->first);
    it = g.commits.erase(it);
  }
  for (auto it = g.packs.begin(); it != g.packs.end();) {
    if (g.kept_packs.count(it->first)) {
      ++it;
      continue;
    }
    g.cleared.insert(it->first);
    // Entries placed in the pack go first, while `it` still names it; afterwards they would point
    // at a pack that is gone.
    std::erase_if(g.placed, [&](const auto& entry) { return entry.second.pack == it->first; });
    it = g.packs.erase(it);
  }
}

void TolvaServer::drop_live_lines() {
  std::vector<std::shared_ptr<LiveLine>> lines;
  {
    std::lock_guard hold(lock_);
    // The copy keeps the lines alive while they are shut without the lock, which their own threads
    // need in order to withdraw presence and leave lines_.
    lines = lines_;
  }
  for (auto& line : lines) line->drop();
}

std::size_t TolvaServer::live_lines() const {
  std::lock_guard hold(lock_);
  return lines_.size();
}

void TolvaServer::tell_live(std::string_view org, std::string_view game, const Json& event) {
  broadcast(std::string(org) + "/" + std::string(game), event, nullptr);
}

// Sends the event to each line of the game but `except`; null leaves out nobody. The lines are
// picked under the lock and written to after it is released, so a peer that reads slowly does not
// hold up other requests.
void TolvaServer::broadcast(const std::string& game_name, const Json& event,
                            const LiveLine* except) {
  std::vector<std::shared_ptr<LiveLine>> lines;
  {
    std::lock_guard hold(lock_);
    for (auto& line : lines_) {
      if (line->game() == game_name && line.get() != except) lines.push_back(line);
    }
  }
  std::string text = event.to_string();
  for (auto& line : lines) line->send_text(text);
}

std::vector<Request> TolvaServer::seen() const {
  std::lock_guard hold(lock_);
  return seen_;
}

void TolvaServer::forget_seen() {
  std::lock_guard hold(lock_);
  seen_.clear();
}

bool TolvaServer::wait_until_quiet(std::chrono::milliseconds limit) { return http_->wait_until_quiet(limit); }

Game TolvaServer::game(std::string_view org, std::string_view game) const {
  std::lock_guard hold(lock_);
  // Looked up with find, so that asking about an unknown game gives an empty one without creating
  // it.
  auto found = games_.find(std::string(org) + "/" + std::string(game));
  return found == games_.end() ? Game() : found->second;
}

Team TolvaServer::team(std::string_view org) const {
  std::lock_guard hold(lock_);
  auto found = teams_.find(std::string(org));
  return found == teams_.end() ? Team() : found->second;
}

// Tells who a token stands for: a session fills person and session, a key fills game_of_key and
// machine. A Bearer returned from here has either a person or a game_of_key, not both, and callers
// rely on that when they read one after ruling out the other.
std::optional<TolvaServer::Bearer> TolvaServer::bearer(const Request& request) const {
  auto header = request.header("authorization");
  if (!header || !header->starts_with("Bearer ")) return std::nullopt;
  std::string token = header->substr(7);
  Bearer who;
  if (auto session = sessions_.find(token); session != sessions_.end()) {
    who.person = session->second.person;
    who.session = session->second.id;
    return who;
  }
  if (auto key = keys_.find(token); key != keys_.end()) {
    who.game_of_key = key->second;
    who.machine = machine_keys_.count(token) > 0;
    return who;
  }
  return std::nullopt;
}

std::string TolvaServer::role_in(std::string_view person, std::string_view org) const {
  auto team = teams_.find(std::string(org));
  if (team == teams_.end()) return "";
  for (const auto& member : team->second.members) {
    if (member.person == person) return member.role;
  }
  return "";
}

std::string TolvaServer::role_in_game(const Request& request, std::string_view org, std::string_view game) const {
  auto who = bearer(request);
  if (!who || !who->person) return "";
  // A role in the team wins over a guest's role in the game. A request made with a key has no
  // person and gets the empty text.
  if (std::string role = role_in(*who->person, org); !role.empty()) return role;
  auto team = teams_.find(std::string(org));
  if (team == teams_.end()) return "";
  for (const auto& guest : team->second.guests) {
    if (guest.person == *who->person && guest.game == game) return guest.role;
  }
  return "";
}

// Nothing means the request may go on. The order decides the answer: no valid token gives 401 even
// for a game that does not exist, then an unknown game gives 404, then a caller without access
// gives 403. A key for "team/a" used on "team/b" ends in the 403.
std::optional<Response> TolvaServer::refuse_for_game(const Request& request, std::string_view org,
                                                     std::string_view game) const {
  std::string name = std::string(org) + "/" + std::string(game);
  auto who = bearer(request);
  if (!who) return Response::refuse(401, "unauthorized", "Sign in first.");
  if (!games_.count(name)) return Response::refuse(404, "not_found", "There is no such game.");
  if (who->game_of_key) {
    if (*who->game_of_key == name) return std::nullopt;
    return Response::refuse(403, "no_access", "That key is for another game.");
  }
  // person is set here, since the branch for keys has returned in both its cases.
  if (!role_in(*who->person, org).empty()) return std::nullopt;
  auto team = teams_.find(std::string(org));
  if (team != teams_.end()) {
    for (const auto& guest : team->second.guests) {
      if (guest.person == *who->person && guest.game == game) return std::nullopt;
    }
  }
  return Response::refuse(403, "no_access", "You are not in that game.");
}

std::optional<Response> TolvaServer::fault_for(const Request& request, Delivery& delivery) {
  std::lock_guard hold(lock_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && it->method != request.method) continue;
    if (!it->path_contains.empty() && request.target.find(it->path_contains) == std::string::npos) {
      continue;
    }
    // A skipped match ends the search, so faults later in the list do not touch this request. With
    // skip 2 and times 1, two matching requests pass, the third is hit and the fault is gone.
    if (it->skip > 0) {
      --it->skip;
      return std::nullopt;
    }
    // Copied because the next line may erase the entry it came from.
    Fault fault = *it;
    if (--it->times <= 0) faults_.erase(it);
    // Handed out even when no status is set: the route then answers as usual and handle() sends
    // that answer in the faulty way.
    delivery = fault.delivery;
    if (fault.status) {
      // The body is chosen by what the fault gives: its own body first, else a refusal with its
      // code, else the plain text "busy".
      Response r = Response::refuse(*fault.status, fault.code, fault.code.empty() ? "" : "as asked");
      if (fault.code.empty()) r = Response::bytes(*fault.status, Bytes{'b', 'u', 's', 'y'}, "text/plain");
      if (!fault.body.empty()) r = Response::json(*fault.status, fault.body);
      r.delivery = delivery;
      return r;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

Response TolvaServer::handle(const Request& request) {
  if (options_.remember) {
    std::lock_guard hold(lock_);
    seen_.push_back(request);
    seen_.back().arrived = std::chrono::steady_clock::now();
  }
  Delivery delivery;
  if (auto replaced = fault_for(request, delivery)) return *replaced;
  Response response;
  if (request.method == "HEAD") {
    // HEAD runs the GET route, so its headers match that answer's. The fault check above and the
    // record in seen_ still have the method as sent.
    Request as_get = request;
    as_get.method = "GET";
    response = route(as_get);
    response.head_only = true;
  } else {
    response = route(request);
  }
  // Replaces the route's own delivery only when the fault asked for something; a pause with no
  // piece size does not count.
  bool changed = delivery.cut_after || delivery.drip_piece || delivery.raw || delivery.filler ||
                 delivery.mode != Delivery::Mode::Length;
  if (changed) response.delivery = delivery;
  return response;
}

// Splits a project path by its slashes: "/v1/projects/team/game/refs/x" gives org "team", game
// "game" and rest "/refs/x", and without the last part rest is empty. A path that ends after the
// org gets a 404. The project test must come before the one for "/v1/", which would match these
// paths too.
Response TolvaServer::route(const Request& request) {
  std::string_view path = request.path;
  if (path.starts_with("/v1/projects/")) {
    std::string_view rest = path.substr(13);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return Response::refuse(404, "not_found", "No such route.");
    std::string_view org = rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
    slash = rest.find('/');
    std::string_view game = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The names are copied into strings here, since the views point into the request and the live
    // line outlasts this call.
    if (rest == "/ws") return live_route(request, std::string(org), std::string(game));
    return game_route(request, org, game, rest);
  }
  if (path.starts_with("/login")) return login_route(request);
  if (path.starts_with("/v1/")) return account_route(request);
  return Response::refuse(404, "not_found", "No such route.");
}

}  // namespace tarnel::testing::tolva_server
