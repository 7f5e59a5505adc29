// The per-game routes under /v1/projects/{org}/{game}.

#include <algorithm>

#include "cas/blake3.h"
#include "platform/byte_order.h"
#include "release/plain_name.h"
#include "support/tolva_server/json_bits.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/locks.h"

namespace tarnel::testing::tolva_server {
namespace {

using platform::le::append32;
using platform::le::append64;

// In bytes; a record of exactly this size is still accepted.
constexpr std::size_t kMaxCacheRecord = 16384;
// 16 MiB of stored bytes, after which the release route stops sending parts and only marks them.
constexpr std::size_t kObjectsPerAnswer = 16u << 20;
// An answer of commits along first parents holds at most this many; the
// client asks again from where it ended.
constexpr std::uint32_t kCommitsPerAnswer = 1000;

// A missing key, a value that is no array and elements that are not text are all passed over, so
// the result may be shorter than the array sent.
std::vector<std::string> texts_of(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  const Json* value = object.get(key);
  if (value && value->if_array()) {
    for (const Json& element : *value->if_array()) {
      if (element.if_string()) out.push_back(*element.if_string());
    }
  }
  return out;
}

// Gives nothing for a missing key, for null and for text that is no hash. /cas-ref uses that for
// "no commit".
std::optional<cas::Hash32> id_of(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  if (!value || !value->if_string()) return std::nullopt;
  return cas::Hash32::from_hex(*value->if_string());
}

Json locks_json(const std::vector<cas::LockSpec>& locks) {
  Json::Array out;
  for (const auto& lock : locks) out.push_back(tolva_client::lock_to_json(lock));
  return Json::array(std::move(out));
}

// Reads ids packed end to end, 32 bytes each. A remainder too short for an id is ignored: 70 bytes
// give two ids and leave 6 unread.
std::vector<cas::Hash32> ids_in(const Bytes& body) {
  std::vector<cas::Hash32> ids;
  for (std::size_t at = 0; at + 32 <= body.size(); at += 32) {
    ids.push_back(cas::Hash32::from_span(std::span<const std::uint8_t, 32>(body.data() + at, 32)));
  }
  return ids;
}

void append_id(Bytes& out, const cas::Hash32& id) { out.insert(out.end(), id.bytes.begin(), id.bytes.end()); }

// The locks of other works that stand in the way of `targets`.
Json conflicts_with(const Game& game, std::string_view work, const std::vector<std::string>& targets) {
  Json::Array conflicts;
  for (const auto& target : targets) {
    for (const auto& lock : game.locks) {
      // A work never stands in its own way. Overlap is asked for rather than equality, so a lock
      // can block a target that is written differently.
      if (lock.work != work && cas::lock_targets_overlap(lock.target, target)) {
        conflicts.push_back(Json::obj({{"requested_target", Json(target)},
                                       {"blocking_lock", tolva_client::lock_to_json(lock)}}));
        // One blocking lock is enough to refuse a target, so each target is listed at most once
        // per time it was asked for.
        break;
      }
    }
  }
  return Json::array(std::move(conflicts));
}

// The first parent a stored commit record names.
std::optional<cas::Hash32> first_parent_of(const Bytes& record) {
  auto parsed = Json::parse(std::string_view(reinterpret_cast<const char*>(record.data()), record.size()));
  if (!parsed) return std::nullopt;
  const Json* parents = parsed->get("parents");
  // A commit with no parents is where a walk along history ends.
  if (!parents || !parents->if_array() || parents->if_array()->empty()) return std::nullopt;
  const Json& first = parents->if_array()->front();
  return first.if_string() ? cas::Hash32::from_hex(*first.if_string()) : std::nullopt;
}

// The work's commit a ship took: the ship commit's second parent.
std::optional<cas::Hash32> shipped_work_head(const Game& game, const cas::Hash32& ship) {
  auto record = game.commits.find(ship);
  if (record == game.commits.end()) return std::nullopt;
  auto parsed = Json::parse(std::string(record->second.begin(), record->second.end()));
  if (!parsed) return std::nullopt;
  std::vector<std::string> parents = texts_of(*parsed, "parents");
  // Fewer than two parents means the commit did not take in a work, so there is no head to compare
  // the backup with.
  if (parents.size() < 2) return std::nullopt;
  return cas::Hash32::from_hex(parents[1]);
}

// The message of a commit the server holds, as a ship of it is listed.
std::string commit_message(const Game& game, const std::optional<cas::Hash32>& id) {
  auto record = id ? game.commits.find(*id) : game.commits.end();
  if (record == game.commits.end()) return {};
  auto parsed = Json::parse(std::string(record->second.begin(), record->second.end()));
  return parsed ? text_of(*parsed, "message") : std::string();
}

// The release a channel holds: the commit its ref points at, when that
// commit's record carries a release record.
struct OnChannel {
  cas::Hash32 commit;
  Json record;
};
// Each step can fail on its own: no ref, no such commit, a record that does not parse, or one
// without a "release" object. Callers may therefore read record.get("release") without checking it
// again.
std::optional<OnChannel> release_on(const Game& game, std::string_view channel) {
  auto ref = game.refs.find("refs/releases/" + std::string(channel));
  if (ref == game.refs.end()) return std::nullopt;
  auto stored = game.commits.find(ref->second);
  if (stored == game.commits.end()) return std::nullopt;
  auto parsed = Json::parse(std::string_view(reinterpret_cast<const char*>(stored->second.data()), stored->second.size()));
  if (!parsed || !parsed->get("release") || !parsed->get("release")->if_object()) return std::nullopt;
  return OnChannel{ref->second, std::move(*parsed)};
}

// A part of a game as the release route hands it out: put there by a test,
// or read out of a pack a client sent.
std::optional<Object> object_of(const Game& game, const cas::Hash32& id) {
  // What a test put there wins over a part with the same id in an uploaded pack.
  if (auto put = game.objects.find(id); put != game.objects.end()) return put->second;
  auto placed = game.placed.find(id);
  if (placed == game.placed.end()) return std::nullopt;
  auto pack = game.packs.find(placed->second.pack);
  if (pack == game.packs.end()) return std::nullopt;
  const cas::packframe::Entry& entry = placed->second.entry;
  // The directory's numbers come from the client's pack, so the range is held against the bytes
  // really stored before it is copied. The sum is made in size_t so that a narrower type cannot
  // wrap.
  if (pack->second.size() < std::size_t{entry.offset} + entry.stored) return std::nullopt;
  auto from = pack->second.begin() + entry.offset;
  return Object{entry.transform, entry.raw, Bytes(from, from + entry.stored)};
}

Response lock_conflict(Json conflicts) {
  Json body = Json::obj({{"error", Json("lock_conflict")},
                         {"message", Json("Another work holds some of that.")},
                         {"conflicts", std::move(conflicts)}});
  return Response::json(409, body.to_string());
}

// Lock ids are hexadecimal, as the server's are, so that people can name a
// lock by the beginning of its id; hashed, so that the first few digits of
// two locks differ.
std::string lock_id(std::uint64_t number) {
  const std::string text = std::to_string(number);
  const cas::Hash32 id = cas::blake3::domain_hash(
      "tarnel.test.lock.v1", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // 24 of the 64 digits. The same number gives the same id each time, so ids depend only on the
  // order in which a game's locks were taken.
  return id.to_hex().substr(0, 24);
}

// Taking a lock again is harmless: the same work and target give back the lock already held, with
// its id, owner and `saved` as they were, and no number is used. It does not look for conflicts,
// so callers must run conflicts_with first.
cas::LockSpec take_lock(Game& game, std::string_view target, std::string_view work,
                        std::string_view owner, bool saved) {
  for (auto& lock : game.locks) {
    if (lock.work == work && lock.target == target) return lock;
  }
  cas::LockSpec lock{lock_id(game.next_lock++), std::string(target), std::string(work),
                     std::string(owner), saved, now_seconds()};
  game.locks.push_back(lock);
  return lock;
}

}  // namespace

Json TolvaServer::state_json(const Game& game) const {
  Json::Object branches;
  std::optional<cas::Hash32> main;
  for (const auto& [name, id] : game.refs) {
    if (name == "refs/main") {
      main = id;
      continue;
    }
    branches.emplace_back(name, Json(id.to_hex()));
  }
  // Held back in the loop so that main comes after all the other refs in the list.
  if (main) branches.emplace_back("refs/main", Json(main->to_hex()));
  Json::Array presence;
  for (const auto& [work, told] : game.presence) presence.push_back(told);
  return Json::obj({{"main_commit", main ? Json(main->to_hex()) : Json()},
                    {"branches", Json::object(std::move(branches))},
                    {"locks", locks_json(game.locks)},
                    {"recent_ships", Json::array(game.ships)},
                    {"presence", Json::array(std::move(presence))},
                    {"epoch", Json::number(std::to_string(game.epoch))},
                    {"lan_secret", Json(game.lan_secret.to_hex())}});
}

// A release marked public, and the parts of it, may be had without a key.
bool TolvaServer::is_public_release(std::string_view org, std::string_view game_name, std::string_view rest) const {
  // Reads games_ without locking, so the caller must hold lock_. It uses find rather than an index
  // so that asking about an unknown game does not create one.
  if (!rest.starts_with("/releases/")) return false;
  auto game = games_.find(std::string(org) + "/" + std::string(game_name));
  if (game == games_.end()) return false;
  // Skips "/releases/", 10 characters. What follows is the channel, up to the next slash if there
  // is one, so "stable" and "stable/objects" are judged by the same release.
  std::string_view after = rest.substr(10);
  auto released = release_on(game->second, after.substr(0, after.find('/')));
  if (!released) return false;
  const Json* open = released->record.get("release")->get("public");
  // Only the boolean true opens a release; the text "true" does not.
  return open && open->if_bool() && *open->if_bool();
}

Response TolvaServer::game_route(const Request& request, std::string_view org,
                                 std::string_view game_name, std::string_view rest) {
  std::lock_guard hold(lock_);
  // A public release overrides the refusal, so a request without any key can get past here. Code
  // under /releases/ must not assume that bearer gives somebody.
  if (auto refused = refuse_for_game(request, org, game_name); refused && !is_public_release(org, game_name, rest)) {
    return *refused;
  }
  // A player plays the released builds, and does nothing else with the
  // game: not its state, its locks, its history or its refs.
  if (!rest.starts_with("/releases/") && role_in_game(request, org, game_name) == "player") {
    return Response::refuse(403, "not_allowed", "A player plays the game, and does not work on it.");
  }
  std::string name = std::string(org) + "/" + std::string(game_name);
  // Indexing makes an empty game when the name is new.
  Game& game = games_[name];
  const std::string& method = request.method;

  if (rest == "/state" && method == "GET") return Response::json(200, state_json(game).to_string());

  if (rest == "/locks" && method == "POST") {
    Json body = parsed_body(request);
    std::string work = text_of(body, "work");
    auto targets = texts_of(body, "targets");
    Json conflicts = conflicts_with(game, work, targets);
    // All targets are checked before any is locked, so the request gets every lock it asked for or
    // none.
    if (!conflicts.if_array()->empty()) return lock_conflict(std::move(conflicts));
    for (const auto& target : targets) {
      take_lock(game, target, work, text_of(body, "owner"), text_of(body, "kind") == "saved");
    }
    Json event = Json::obj({{"type", Json("locks_changed")}, {"locks", locks_json(game.locks)}});
    // broadcast is called without lock_ held. It is taken again afterwards because `game` is read
    // for the answer and `hold` unlocks it at the end.
    lock_.unlock();
    broadcast(name, event, nullptr);
    lock_.lock();
    return Response::json(200, Json::obj({{"locks", locks_json(game.locks)}}).to_string());
  }

  if (rest == "/locks" && method == "DELETE") {
    Json body = parsed_body(request);
    std::vector<cas::LockSpec> released;
    const Json* asked = body.get("lock_ids");
    std::vector<std::pair<std::string, std::string>> wanted;
    if (asked && asked->if_array()) {
      for (const Json& one : *asked->if_array()) {
        wanted.emplace_back(text_of(one, "expected_id"), text_of(one, "target"));
      }
    }
    // Two passes: every lock is checked against its id and target first, so that one that has
    // changed refuses the request while all of them are still in place.
    for (const auto& [id, target] : wanted) {
      auto found = std::find_if(game.locks.begin(), game.locks.end(),
                                [&](const cas::LockSpec& l) { return l.id == id; });
      if (found == game.locks.end() || found->target != target) {
        return Response::refuse(409, "locks_changed", "The locks changed meanwhile.");
      }
    }
    for (const auto& [id, target] : wanted) {
      auto found = std::find_if(game.locks.begin(), game.locks.end(),
                                [&](const cas::LockSpec& l) { return l.id == id; });
      released.push_back(*found);
      game.locks.erase(found);
    }
    Json event = Json::obj({{"type", Json("locks_changed")}, {"locks", locks_json(game.locks)}});
    lock_.unlock();
    broadcast(name, event, nullptr);
    lock_.lock();
    return Response::json(200, Json::obj({{"released", locks_json(released)}}).to_string());
  }

  if (rest == "/cas-ref" && method == "POST") {
    Json body = parsed_body(request);
    std::string ref = text_of(body, "ref_name");
    const bool machine = bearer(request)->machine;
    // "refs/releases/" is 14 characters, and the rest is the channel's name. Other refs are not
    // held to this rule.
    if (ref.starts_with("refs/releases/") &&
        !release::is_plain_name(std::string_view(ref).substr(14), release::kMaxChannelLength)) {
      return Response::refuse(400, "bad_ref", "No channel can be called that.");
    }
    std::string work = text_of(body, "work");
    auto expected = id_of(body, "expected_old");
    auto new_commit = id_of(body, "new_commit");
    // The epoch is the one /packs/check told the client. If it has moved on, chunks reported as
    // held then may be gone, so the client has to send again. A request without an epoch skips the
    // check.
    if (const Json* epoch = body.get("epoch"); epoch && epoch->as_i64() &&
        static_cast<std::uint64_t>(*epoch->as_i64()) != game.epoch) {
      return Response::refuse(409, "send_again", "Old content was cleared out meanwhile.");
    }
    auto current = game.refs.find(ref);
    std::optional<cas::Hash32> actual;
    if (current != game.refs.end()) actual = current->second;
    // The ref moves only from where the client believes it is. If two clients both saw A, the
    // first moves it to B; the second still expects A, is refused and is told B. With no
    // expected_old the ref must not exist yet.
    if (actual != expected) {
      Json answer = Json::obj({{"error", Json("cas_mismatch")},
                               {"message", Json("The ref moved.")},
                               {"actual_old", actual ? Json(actual->to_hex()) : Json()}});
      return Response::json(409, answer.to_string());
    }
    const Json* agent = body.get("agent");
    const Json* looked = body.get("looked");
    bool by_agent = agent && agent->if_string();
    // A build machine cannot say that a person looked.
    bool person_looked = looked && looked->if_bool() && *looked->if_bool() && !machine;
    bool guarded = ref == "refs/main" || ref.starts_with("refs/releases/");
    // An agent's change to main or a channel needs a person's look. With "looked" true from a
    // person it passes; the same from a build machine does not. A ref such as "refs/works/x" is
    // not guarded and passes either way.
    if (guarded && by_agent && !person_looked) {
      Json answer = Json::obj({{"error", Json("looked_required")},
                               {"message", Json("A person must look at it first.")},
                               {"agent", *agent}});
      return Response::json(403, answer.to_string());
    }
    // Packs, the commit and its parents must be here before a ref may point at them, so uploads
    // come first and the ref moves last.
    for (const auto& pack_hex : texts_of(body, "packs")) {
      auto pack = cas::Hash32::from_hex(pack_hex);
      if (!pack || !game.packs.count(*pack)) {
        return Response::refuse(409, "missing_packframe", "A pack is missing: " + pack_hex + ".");
      }
    }
    if (new_commit) {
      auto record = game.commits.find(*new_commit);
      if (record == game.commits.end()) {
        return Response::refuse(409, "missing_commit", "The commit is missing.");
      }
      auto parsed = Json::parse(std::string(record->second.begin(), record->second.end()));
      if (parsed) {
        for (const auto& parent : texts_of(*parsed, "parents")) {
          auto id = cas::Hash32::from_hex(parent);
          if (!id || !game.commits.count(*id)) {
            return Response::refuse(409, "missing_parent_commit", "A parent commit is missing.");
          }
        }
        const Json* clashes = parsed->get("clashes");
        // Only main refuses a commit with clashes; a work's own ref may hold them until they are
        // settled.
        if (ref == "refs/main" && clashes && clashes->if_array() && !clashes->if_array()->empty()) {
          return Response::refuse(409, "unresolved_conflicts", "It still holds clashes.");
        }
      }
    }
    auto claims = texts_of(body, "claim_locks");
    // Teammates' holds keep changes off main only: a work's own backup
    // goes through whatever it changes, or a held file's edits would stay
    // on one computer alone.
    std::vector<std::string> wanted = claims;
    if (ref == "refs/main") {
      auto modified = texts_of(body, "modified_targets");
      wanted.insert(wanted.end(), modified.begin(), modified.end());
    }
    Json conflicts = conflicts_with(game, work, wanted);
    // The last refusal. Nothing in `game` has been changed up to here, and everything below
    // changes it, so a new check belongs above this line.
    if (!conflicts.if_array()->empty()) return lock_conflict(std::move(conflicts));

    // A request without a new commit deletes the ref.
    if (new_commit) {
      game.refs[ref] = *new_commit;
    } else {
      game.refs.erase(ref);
    }
    // from_hex cannot fail here, because the loop above refused any pack whose id did not parse.
    for (const auto& pack_hex : texts_of(body, "packs")) game.kept_packs.insert(*cas::Hash32::from_hex(pack_hex));
    auto releasing = texts_of(body, "release_locks");
    std::erase_if(game.locks, [&](const cas::LockSpec& l) {
      return std::find(releasing.begin(), releasing.end(), l.id) != releasing.end();
    });
    // Follows the releases, so a target both released and claimed in one request ends up locked
    // again, under a new id.
    for (const auto& target : claims) take_lock(game, target, work, text_of(body, "owner"), true);
    Json::Array swept;
    if (ref == "refs/main" && !work.empty()) {
      // A ship takes the work's backup with it, unless more was saved to
      // the work meanwhile than the ship took (its second parent).
      auto backup = game.refs.find("refs/works/" + work);
      // The backup goes only if it still points at what the ship took. If the work was at W1 when
      // shipped and has since been saved as W2, the second parent is W1 and the backup stays.
      if (backup != game.refs.end() && new_commit && shipped_work_head(game, *new_commit) == backup->second) {
        game.refs.erase(backup);
      }
      // The ids are gathered before the locks go, so that the answer can name them. Locks claimed
      // in this same request are among them.
      for (const auto& lock : game.locks) {
        if (lock.work == work) swept.push_back(Json(lock.id));
      }
      std::erase_if(game.locks, [&](const cas::LockSpec& l) { return l.work == work; });
      // Put at the front, so the newest ship is listed first.
      game.ships.insert(game.ships.begin(),
                        Json::obj({{"commit_id", Json(new_commit ? new_commit->to_hex() : "")},
                                   {"work", Json(work)},
                                   {"author", Json(text_of(body, "owner"))},
                                   {"agent", agent ? *agent : Json()},
                                   {"message", Json(commit_message(game, new_commit))},
                                   {"shipped_unix_secs", Json::number(std::to_string(now_seconds()))}}));
    }
    Json event = Json::obj({{"type", Json("ref_updated")},
                            {"ref_name", Json(ref)},
                            {"new_commit", new_commit ? Json(new_commit->to_hex()) : Json()},
                            {"work", work.empty() ? Json() : Json(work)},
                            {"agent", agent ? *agent : Json()},
                            {"locks", locks_json(game.locks)}});
    // Built while lock_ is still held, so it shows the locks as this request left them and not
    // what another request does during the broadcast.
    Json answer = Json::obj({{"locks", locks_json(game.locks)}, {"swept_locks", Json::array(std::move(swept))}});
    lock_.unlock();
    broadcast(name, event, nullptr);
    lock_.lock();
    return Response::json(200, answer.to_string());
  }

  if (rest == "/commits/along" && method == "POST") {
    Json body = parsed_body(request);
    const Json* from = body.get("from");
    std::optional<std::int64_t> count;
    if (const Json* value = body.get("count")) count = value->as_i64();
    if (!from || !from->if_array() || !count || *count < 1) {
      return Response::refuse(400, "bad_request", "Say where to start and how many.");
    }
    Bytes records;
    // Counts over all starts together, while `count` applies to each one. Two starts with a count
    // of 600 give 600 commits from the first and 400 from the second, where the limit of 1000
    // stops it.
    std::uint32_t listed = 0;
    for (const Json& start : *from->if_array()) {
      auto id = start.if_string() ? cas::Hash32::from_hex(*start.if_string()) : std::nullopt;
      if (!id) return Response::refuse(400, "bad_id", "That is not an id.");
      for (std::int64_t n = 0; n < *count && listed < kCommitsPerAnswer; ++n) {
        auto found = game.commits.find(*id);
        // A commit that is unknown or cleared ends this line quietly; the next start is still
        // followed.
        if (found == game.commits.end() || game.cleared.count(*id)) break;
        append_id(records, *id);
        append32(records, static_cast<std::uint32_t>(found->second.size()));
        records.insert(records.end(), found->second.begin(), found->second.end());
        ++listed;
        auto parent = first_parent_of(found->second);
        if (!parent) break;
        id = parent;
      }
    }
    // The number of commits goes first but is known only after the walk, which is why the records
    // were gathered apart. Each one is its id, a 32-bit length and its bytes.
    Bytes out;
    append32(out, listed);
    out.insert(out.end(), records.begin(), records.end());
    return Response::bytes(200, std::move(out), "application/octet-stream");
  }

  if (rest == "/commits" && method == "POST") {
    // All or none: a record that is not the one named refuses the upload.
    const Bytes& body = request.body;
    if (body.size() < 4) return Response::refuse(400, "bad_request", "Say how many.");
    const std::uint32_t listed = platform::le::load32(body.data());
    std::vector<std::pair<cas::Hash32, Bytes>> records;
    // `at` never passes the end of the body: each step is checked before it is taken, so
    // body.size() - at cannot wrap. One record of 100 bytes makes a body of 4 + 36 + 100 = 140.
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < listed; ++i) {
      if (body.size() - at < 36) return Response::refuse(400, "bad_request", "The list is cut short.");
      const cas::Hash32 id = cas::Hash32::from_span(std::span<const std::uint8_t, 32>(body.data() + at, 32));
      const std::uint32_t length = platform::le::load32(body.data() + at + 32);
      at += 36;
      if (body.size() - at < length) return Response::refuse(400, "bad_request", "The list is cut short.");
      const std::span<const std::uint8_t> record(body.data() + at, length);
      // A commit's id is the hash of its bytes under this domain, so a record cannot be stored
      // under another's name.
      if (cas::blake3::domain_hash("tarnel.ossel.commit.v1", record) != id) {
        return Response::refuse(400, "bad_commit", "The commit is not the one named.");
      }
      records.emplace_back(id, Bytes(record.begin(), record.end()));
      at += length;
    }
    if (at != body.size()) return Response::refuse(400, "bad_request", "There is more than the list.");
    // Reached only when the whole list has been read and checked, which is what makes the upload
    // all or none.
    for (auto& [id, record] : records) {
      game.commits[id] = std::move(record);
      // Sending a cleared commit again makes it available again.
      game.cleared.erase(id);
    }
    return Response::json(200, "{}");
  }

  if (rest.starts_with("/commits/")) {
    auto id = cas::Hash32::from_hex(rest.substr(9));
    if (!id) return Response::refuse(400, "bad_id", "That is not an id.");
    if (method == "GET") {
      // Asked before the lookup, so that a commit once held and cleared out is told apart from one
      // never seen.
      if (game.cleared.count(*id)) return Response::refuse(410, "no_longer_kept", "Cleared out.");
      auto found = game.commits.find(*id);
      if (found == game.commits.end()) return Response::refuse(404, "not_found", "No such commit.");
      return Response::bytes(200, found->second, "application/json");
    }
    if (method == "PUT") {
      if (cas::blake3::domain_hash("tarnel.ossel.commit.v1", request.body) != *id) {
        return Response::refuse(400, "bad_commit", "The commit is not the one named.");
      }
      game.commits[*id] = request.body;
      game.cleared.erase(*id);
      return Response::json(200, "{}");
    }
  }

  if (rest.starts_with("/packs/") && method == "PUT") {
    auto id = cas::Hash32::from_hex(rest.substr(7));
    if (!id) return Response::refuse(400, "bad_id", "That is not an id.");
    // The tail is read against the id in the path, and only a result that is a full directory is
    // accepted.
    auto tail = cas::packframe::read_tail(request.body, request.body.size(), *id);
    if (!tail || !std::holds_alternative<cas::packframe::PackDirectory>(*tail)) {
      return Response::refuse(400, "bad_packframe", "The pack does not read.");
    }
    const auto& directory = std::get<cas::packframe::PackDirectory>(*tail);
    for (const auto& entry : directory.entries) {
      // Records where each chunk lies, for /packs/check and object_of. A chunk that is in several
      // packs points at the one uploaded last.
      game.placed[entry.id] = Placed{*id, entry};
    }
    game.packs[*id] = request.body;
    game.cleared.erase(*id);
    return Response::json(200, "{}");
  }

  if (rest == "/packs/check" && method == "POST") {
    Json::Object chunks;
    for (const auto& id : ids_in(request.body)) {
      auto found = game.placed.find(id);
      // Chunks the server does not hold are left out of the answer, which is how the client learns
      // what to send.
      if (found == game.placed.end()) continue;
      const auto& entry = found->second.entry;
      chunks.emplace_back(id.to_hex(),
                          Json::obj({{"pack_id", Json(found->second.pack.to_hex())},
                                     {"offset", Json::number(std::to_string(entry.offset))},
                                     {"stored_len", Json::number(std::to_string(entry.stored))},
                                     {"raw_len", Json::number(std::to_string(entry.raw))},
                                     {"transform", Json::number(std::to_string(entry.transform))}}));
    }
    // The epoch goes along so that the client can hand it back to /cas-ref.
    Json answer = Json::obj({{"chunks", Json::object(std::move(chunks))},
                             {"epoch", Json::number(std::to_string(game.epoch))}});
    return Response::json(200, answer.to_string());
  }

  if (rest == "/packs/ranges" && method == "POST") {
    Json body = parsed_body(request);
    const Json* ranges = body.get("ranges");
    if (!ranges || !ranges->if_array()) return Response::refuse(400, "bad_ranges", "No ranges.");
    Bytes out;
    // The count can be written ahead because any range that fails refuses the whole request, so an
    // answer holds every range asked for.
    append32(out, static_cast<std::uint32_t>(ranges->if_array()->size()));
    for (const Json& range : *ranges->if_array()) {
      auto pack = id_of(range, "pack_id");
      std::optional<std::int64_t> offset;
      std::optional<std::int64_t> length;
      if (const Json* value = range.get("offset")) offset = value->as_i64();
      if (const Json* value = range.get("length")) length = value->as_i64();
      if (!pack || !offset || !length || *offset < 0 || *length < 0) {
        return Response::refuse(400, "bad_ranges", "A range does not read.");
      }
      if (game.cleared.count(*pack)) return Response::refuse(410, "no_longer_kept", "Cleared out.");
      auto found = game.packs.find(*pack);
      auto start = static_cast<std::uint64_t>(*offset);
      auto n = static_cast<std::uint64_t>(*length);
      // Both numbers come from non-negative signed 64-bit values, so their sum fits in 64 unsigned
      // bits and cannot wrap past this check.
      if (found == game.packs.end() || start + n > found->second.size()) {
        return Response::refuse(404, "not_found", "No such range.");
      }
      append_id(out, *pack);
      append64(out, start);
      append32(out, static_cast<std::uint32_t>(n));
      out.insert(out.end(), found->second.begin() + static_cast<std::ptrdiff_t>(start),
                 found->second.begin() + static_cast<std::ptrdiff_t>(start + n));
    }
    return Response::bytes(200, std::move(out), "application/octet-stream");
  }

  if (rest.starts_with("/cache/")) {
    std::string_view after = rest.substr(7);
    std::size_t slash = after.find('/');
    std::string area(after.substr(0, slash));
    std::string_view what = slash == std::string_view::npos ? "" : after.substr(slash + 1);
    if (area != "check" && area != "ddc") return Response::refuse(404, "not_found", "No such area.");
    auto& records = game.cache[area];
    if (what == "find" && method == "POST") {
      auto keys = ids_in(request.body);
      Bytes out;
      append32(out, static_cast<std::uint32_t>(keys.size()));
      // Every key gets an entry, in the order asked: the id, a byte that is 1 when missing, the
      // kind of key that put it, two zero bytes and a 32-bit length, 40 bytes before the record
      // itself.
      for (const auto& key : keys) {
        append_id(out, key);
        auto found = records.find(key);
        out.push_back(found == records.end() ? 1 : 0);
        out.push_back(found == records.end() ? 0 : found->second.second);
        out.push_back(0);
        out.push_back(0);
        append32(out, found == records.end() ? 0 : static_cast<std::uint32_t>(found->second.first.size()));
        if (found != records.end()) out.insert(out.end(), found->second.first.begin(), found->second.first.end());
      }
      return Response::bytes(200, std::move(out), "application/octet-stream");
    }
    if (method == "PUT") {
      auto key = cas::Hash32::from_hex(what);
      if (!key) return Response::refuse(400, "bad_id", "That is not a key.");
      if (request.body.size() > kMaxCacheRecord) return Response::refuse(413, "too_long", "Too long.");
      // Kind 2 marks a record put with a build machine's key, 1 a person's.
      std::uint8_t by = bearer(request)->person ? 1 : 2;
      records[*key] = {request.body, by};
      return Response::json(200, "{}");
    }
  }

  if (rest.starts_with("/releases/")) {
    std::string_view after = rest.substr(10);
    std::size_t slash = after.find('/');
    // Looked up once for both routes below. Without a slash the substring takes all of `after`, so
    // the whole rest is the channel.
    auto released = release_on(game, after.substr(0, slash));
    if (slash == std::string_view::npos && method == "GET") {
      if (!released) return Response::refuse(404, "no_release", "Nothing released there.");
      const Json& record = released->record;
      // A field the commit's record lacks is still sent, as an empty Json value.
      auto member = [&](std::string_view key) { return record.get(key) ? *record.get(key) : Json(); };
      Json answer = Json::obj({{"commit", Json(released->commit.to_hex())},
                               {"tree_root", member("tree_root")},
                               {"number", member("number")},
                               {"when", member("when")},
                               {"title", member("title")},
                               {"release", member("release")}});
      return Response::json(200, answer.to_string());
    }
    if (after.substr(slash + 1) == "objects" && method == "POST") {
      if (!released) return Response::refuse(404, "no_release", "Nothing released there.");
      auto ids = ids_in(request.body);
      Bytes out;
      append32(out, static_cast<std::uint32_t>(ids.size()));
      std::size_t budget = 0;
      for (const auto& id : ids) {
        append_id(out, id);
        auto found = object_of(game, id);
        // 0 is sent, 1 is not held, 2 is held but left out because the answer is full. The budget
        // is tested before a part is added, so the last one may run over it, and the first part
        // held is sent whatever its size. Asking again for those marked 2 therefore gets further
        // each time.
        std::uint8_t state = !found ? 1 : budget >= kObjectsPerAnswer ? 2 : 0;
        out.push_back(state);
        out.push_back(state == 0 ? found->transform : 0);
        out.push_back(0);
        out.push_back(0);
        // The lengths are zero unless the part follows, so a reader can step over each entry: 44
        // bytes and then the stored length.
        append32(out, state == 0 ? found->raw_len : 0);
        append32(out, state == 0 ? static_cast<std::uint32_t>(found->stored.size()) : 0);
        if (state == 0) {
          out.insert(out.end(), found->stored.begin(), found->stored.end());
          budget += found->stored.size();
        }
      }
      return Response::bytes(200, std::move(out), "application/octet-stream");
    }
  }

  // Also reached by a known path with a method that its block does not handle.
  return Response::refuse(404, "not_found", "No such route.");
}

}  // namespace tarnel::testing::tolva_server
