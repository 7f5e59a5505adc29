/*
 * Asks the server about accounts, teams, invitations and sign-in, using full paths instead of
 * those under one game. Apart from me, the methods go through call, which sends an optional JSON
 * body, turns a refusal into an error and insists on a JSON object in return. Small readers then
 * turn that object into the result. Where an answer lacks what its caller cannot do without, such
 * as a session token, an invitation or a device code, the method gives an error instead of a
 * half-filled result.
 */
#include "tolva_client/server.h"

#include "names/names.h"
#include "platform/try.h"
#include "tolva_client/keys.h"
#include "tolva_client/members.h"
#include "tolva_client/send.h"

namespace tarnel::tolva_client {
namespace {

constexpr std::size_t kMaxInvitation = 128;

// An answer without "me" gives an empty person, not an error, so signing in and me both succeed
// without one.
Person person_in(const Json& answer) {
  const Json* me = answer.get("me");
  if (me == nullptr) return {};
  return {raw_text(*me, "id"), raw_text(*me, "name"), raw_text(*me, "email")};
}

// Reads one entry of either list of people: team uses it for members and for guests.
Member member_in(const Json& element) {
  return {text_or_empty(element, "id"),   text_or_empty(element, "name"),
          text_or_empty(element, "email"), text_or_empty(element, "role"),
          text_member(element, "game"),   count_member(element, "added")};
}

// A missing list, or a member that is not an array, reads as an empty one. The results keep the
// order of the array. T cannot be deduced from the arguments, so callers name it.
template <typename T, typename Read>
std::vector<T> each_of(const Json& answer, std::string_view key, Read read) {
  std::vector<T> out;
  const Json* list = answer.get(key);
  if (list == nullptr || !list->if_array()) return out;
  for (const Json& element : *list->if_array()) out.push_back(read(element));
  return out;
}

// Only a JSON true counts; a missing member, the text "true" or the number 1 gives false.
bool is_true(const Json& answer, std::string_view key) {
  const Json* value = answer.get(key);
  return value && value->if_bool() && *value->if_bool();
}

std::unexpected<TolvaError> not_an_id() {
  return std::unexpected(TolvaError::nonsense("an id in it is not one"));
}

// For calls whose answer holds nothing of use: an error passes through and the JSON is dropped.
// The answer has still been through call, so a 2xx without a JSON object is an error here too.
TolvaResult<void> nothing_from(const TolvaResult<Json>& answer) {
  TARNEL_TRY(answer);
  return {};
}

// Shared by both ways of signing in. The token must be text of at most 512 bytes that
// is_usable_token accepts, since it is used as the key of later requests.
TolvaResult<SignedIn> signed_in(const TolvaResult<Json>& result) {
  const Json& answer = TARNEL_TRY(result);
  const Json* token = answer.get("token");
  // This points into the answer, which belongs to the caller's temporary result, so the token is
  // copied into SignedIn before returning.
  const std::string* text = token ? token->if_string() : nullptr;
  if (text == nullptr || text->size() > 512 || !is_usable_token(*text)) {
    return std::unexpected(TolvaError::nonsense("it has no session in it"));
  }
  return SignedIn{*text, person_in(answer)};
}

Json role_body(std::string_view role) { return Json::obj({{"role", Json(role)}}); }

}  // namespace

// The test for an id that is about to be joined into a request path as one piece of it.
bool path_part(std::string_view id) { return names::is_path_part(id); }

// Org and game stay empty because the paths here are complete. game_path is of no use on such a
// client: it would begin with "/v1/projects//".
Server::Server(std::string server, std::string token, std::chrono::milliseconds time_limit)
    : Client(Address{std::move(server), "", "", std::nullopt}, std::move(token), time_limit) {}

TolvaResult<Json> Server::call(std::string_view method, std::string_view path,
                               const std::optional<Json>& body) const {
  Headers headers;
  // Declared outside the block below because `sent` only views it; the text must last until
  // send_request has returned.
  std::string text;
  std::optional<std::span<const std::uint8_t>> sent;
  if (body) {
    text = body->to_string();
    headers.emplace_back("Content-Type", "application/json");
    sent = as_bytes(text);
  }
  Reply reply = TARNEL_TRY(check_status(TARNEL_TRY(send_request(*this, method, path, headers, sent))));
  Json answer = body_json(reply);
  // This covers both a body that is not JSON, which body_json gives as null, and JSON of another
  // kind such as a list.
  if (!answer.if_object()) return std::unexpected(TolvaError::nonsense("it is not JSON"));
  return answer;
}

// Sends its request without call so that an answer that is not an object gets an error of its own,
// saying that the question was who the key belongs to.
TolvaResult<KeyOwner> Server::me() const {
  Reply reply = TARNEL_TRY(check_status(TARNEL_TRY(send_request(*this, "GET", "/v1/me", {}, std::nullopt))));
  Json answer = body_json(reply);
  if (!answer.if_object()) return std::unexpected(TolvaError::nonsense("who a key is, is not JSON"));
  // The two lists start empty and are filled from the same answer below.
  KeyOwner owner{raw_text(answer, "kind"), person_in(answer), raw_text(answer, "session"), {}, {}};
  owner.sessions = each_of<Session>(answer, "sessions", [](const Json& e) {
    return Session{raw_text(e, "id"), raw_text(e, "computer"), count_member(e, "created"),
                   count_member(e, "last_used")};
  });
  owner.teams = each_of<std::pair<std::string, std::string>>(answer, "teams", [](const Json& e) {
    return std::pair(raw_text(e, "org"), raw_text(e, "role"));
  });
  return owner;
}

TolvaResult<Team> Server::team(std::string_view org) const {
  Json answer = TARNEL_TRY(call("GET", "/v1/orgs/" + std::string(org), std::nullopt));
  Team team{std::string(org), text_or_empty(answer, "role"), {}, {}, {}, {}};
  team.members = each_of<Member>(answer, "members", member_in);
  team.guests = each_of<Member>(answer, "guests", member_in);
  // The loop keeps the temporary vector alive to its end, so each name can be moved out of it.
  // Entries without a game name come back as empty text and are left out.
  for (std::string& game : each_of<std::string>(answer, "games", [](const Json& e) {
         return text_or_empty(e, "game");
       })) {
    if (!game.empty()) team.games.push_back(std::move(game));
  }
  team.invites = each_of<Pending>(answer, "invites", [](const Json& e) {
    return Pending{text_or_empty(e, "id"),  text_or_empty(e, "role"),  text_member(e, "game"),
                   text_member(e, "email"), text_or_empty(e, "by"),    count_member(e, "created"),
                   count_member(e, "expires")};
  });
  return team;
}

TolvaResult<Invited> Server::invite(std::string_view org, std::string_view role,
                                    std::optional<std::string_view> game,
                                    std::optional<std::string_view> email) const {
  Json body = Json::obj({{"role", Json(role)}});
  // A game or email that was not given is left out of the body altogether, not sent as null or as
  // empty text.
  if (game) body.set("game", Json(*game));
  if (email) body.set("email", Json(*email));
  Json answer = TARNEL_TRY(call("POST", "/v1/orgs/" + std::string(org) + "/invites", body));
  Invited invited{text_or_empty(answer, "id"),  text_or_empty(answer, "invite"),
                  text_or_empty(answer, "role"), text_member(answer, "game"),
                  text_member(answer, "email"), count_member(answer, "expires")};
  // The invitation is what the caller came for, so its length and form are checked before it is
  // handed on. The other members are passed along as they came.
  if (invited.invite.size() > kMaxInvitation ||
      !names::is_invitation_id(invited.invite, kInvitationPrefix)) {
    return std::unexpected(TolvaError::nonsense("it has no invitation in it"));
  }
  return invited;
}

// The code travels in the JSON body, not in the path, so it needs no test as a path piece. An
// answer without "used" reads as not used.
TolvaResult<Redeemed> Server::redeem(std::string_view code) const {
  Json answer = TARNEL_TRY(call("POST", "/v1/invites/redeem", Json::obj({{"invite", Json(code)}})));
  return Redeemed{text_or_empty(answer, "org"), text_or_empty(answer, "role"),
                  text_member(answer, "game"), is_true(answer, "used")};
}

TolvaResult<void> Server::set_role(std::string_view org, std::string_view member,
                                   std::string_view role) const {
  // A slash or the like in the id could make the path name something else, so the id is tested
  // before any request is made. The role goes in the body and is left for the server to judge.
  if (!path_part(member)) return not_an_id();
  return nothing_from(call("PUT", "/v1/orgs/" + std::string(org) + "/members/" + std::string(member),
                           role_body(role)));
}

TolvaResult<void> Server::set_guest_role(std::string_view org, std::string_view game,
                                         std::string_view guest, std::string_view role) const {
  // Both ids become pieces of the path, so either one failing the test stops the request.
  if (!path_part(game) || !path_part(guest)) return not_an_id();
  return nothing_from(call("PUT",
                           "/v1/orgs/" + std::string(org) + "/games/" + std::string(game) +
                               "/guests/" + std::string(guest),
                           role_body(role)));
}

TolvaResult<void> Server::remove_member(std::string_view org, std::string_view member) const {
  if (!path_part(member)) return not_an_id();
  return nothing_from(
      call("DELETE", "/v1/orgs/" + std::string(org) + "/members/" + std::string(member), std::nullopt));
}

TolvaResult<void> Server::remove_guest(std::string_view org, std::string_view game,
                                       std::string_view guest) const {
  if (!path_part(game) || !path_part(guest)) return not_an_id();
  return nothing_from(call("DELETE",
                           "/v1/orgs/" + std::string(org) + "/games/" + std::string(game) +
                               "/guests/" + std::string(guest),
                           std::nullopt));
}

TolvaResult<void> Server::cancel_invite(std::string_view org, std::string_view invite) const {
  // An invitation that cannot be a path piece is replaced by "none", and the request ends in
  // "/invites/none". The caller then gets the server's own answer for an invitation it does not
  // have, where the methods above would give a local error.
  std::string id = path_part(invite) ? std::string(invite) : std::string("none");
  return nothing_from(call("DELETE", "/v1/orgs/" + std::string(org) + "/invites/" + id, std::nullopt));
}

// Two separate answers: whether the game was made, and whether its team was made along with it.
// Either reads as false when the server leaves it out.
TolvaResult<GameMade> Server::make_game(std::string_view org, std::string_view game) const {
  Json answer = TARNEL_TRY(call("POST", "/v1/games", Json::obj({{"org", Json(org)}, {"game", Json(game)}})));
  return GameMade{is_true(answer, "made"), is_true(answer, "made_team")};
}

TolvaResult<Device> Server::device(std::string_view computer) const {
  Json answer = TARNEL_TRY(call("POST", "/login/device", Json::obj({{"computer", Json(computer)}})));
  Device device{raw_text(answer, "device_code"),       raw_text(answer, "user_code"),
                raw_text(answer, "verification_uri"),  raw_text(answer, "verification_uri_complete"),
                count_member(answer, "expires_in"),    count_member(answer, "interval")};
  // A caller that waits this long between its questions would otherwise ask without any pause.
  if (device.interval == 0) device.interval = 1;
  // These three are what the sign-in cannot go on without: the code to ask with, the code to type
  // and the place to type it. The complete address is a convenience and may be empty.
  if (device.device_code.empty() || device.user_code.empty() || device.verification_uri.empty()) {
    return std::unexpected(TolvaError::nonsense("it does not say what to type, or where"));
  }
  return device;
}

// The OAuth authorization code exchange with PKCE: the verifier shows that the one who started the
// sign-in is the one who ends it, and the redirect address must be the one the code was issued
// for.
TolvaResult<SignedIn> Server::token_for_code(std::string_view code, std::string_view verifier,
                                             std::string_view redirect_uri) const {
  return signed_in(call("POST", "/login/token",
                        Json::obj({{"grant_type", Json("authorization_code")},
                                   {"code", Json(code)},
                                   {"code_verifier", Json(verifier)},
                                   {"redirect_uri", Json(redirect_uri)}})));
}

// In the OAuth device flow this is asked again and again until the person has agreed. Until then
// the server refuses, and the refusal comes back as an error whose code, such as
// "authorization_pending", tells the caller whether to go on.
TolvaResult<SignedIn> Server::token_for_device(std::string_view device_code) const {
  return signed_in(call("POST", "/login/token",
                        Json::obj({{"grant_type", Json("urn:ietf:params:oauth:grant-type:device_code")},
                                   {"device_code", Json(device_code)}})));
}

TolvaResult<void> Server::logout(const Ending& ending) const {
  // Each kind of ending gives its own body: every session, one by its id, or an empty object for
  // what remains. The id is read under if constexpr, so the other kinds need not have one.
  Json body = std::visit(
      [](const auto& which) -> Json {
        using T = std::decay_t<decltype(which)>;
        if constexpr (std::is_same_v<T, Ending::Every>) return Json::obj({{"all", Json(true)}});
        if constexpr (std::is_same_v<T, Ending::Named>) return Json::obj({{"session", Json(which.id)}});
        return Json::object();
      },
      ending.which);
  return nothing_from(call("POST", "/login/logout", body));
}

}  // namespace tarnel::tolva_client
