// Account, team and game-making routes under /v1.

#include <algorithm>

#include "support/tolva_server/json_bits.h"
#include "support/tolva_server/tolva_server.h"

namespace tarnel::testing::tolva_server {
namespace {

Json number(std::uint64_t n) { return Json::number(std::to_string(n)); }

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// Splits on slashes and drops empty parts, so doubled and trailing slashes do not shift the
// positions the routes test: "/v1//orgs/x/" gives "v1", "orgs", "x".
std::vector<std::string> parts_of(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    std::size_t slash = path.find('/');
    parts.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return parts;
}

// With `guest` set, "owner" is refused: somebody let into a single game can be a maker or a player
// there, but cannot own the team.
bool is_role(std::string_view role, bool guest) {
  return role == "maker" || role == "player" || (!guest && role == "owner");
}

// A rough check, not the full address grammar. "a@b" passes; "@b" fails because nothing stands
// before the sign, "a@" because nothing follows it, and "a@b@c" because a second sign does.
bool looks_like_email(std::string_view text) {
  std::size_t at = text.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < text.size() &&
         text.find_first_of(" \t@", at + 1) == std::string_view::npos;
}

}  // namespace

// Holds lock_ for the whole request except around make_game. team_route, invite_route and
// roster_json take no lock of their own and keep references into teams_, so they must be called
// under this hold.
Response TolvaServer::account_route(const Request& request) {
  std::lock_guard hold(lock_);
  auto who = bearer(request);
  if (!who) return Response::refuse(401, "unauthorized", "Sign in first.");
  auto parts = parts_of(request.path);  // "v1", ...
  const std::string& method = request.method;
  Json body = parsed_body(request);

  if (parts.size() == 2 && parts[1] == "me" && method == "GET") {
    Json::Array teams;
    Json::Array sessions;
    // A game key belongs to no person, so it is answered with these blank fields and empty lists.
    // This is the one route here that such a key may use.
    Json me = Json::obj({{"id", Json("")}, {"name", Json("")}, {"email", Json("")}});
    if (who->person) {
      const Person& person = people_[*who->person];
      me = Json::obj({{"id", Json(person.id)}, {"name", Json(person.name)}, {"email", Json(person.email)}});
      for (const auto& [org, team] : teams_) {
        std::string role = role_in(person.id, org);
        if (!role.empty()) teams.push_back(Json::obj({{"org", Json(org)}, {"role", Json(role)}}));
      }
      for (const auto& [token, session] : sessions_) {
        if (session.person != person.id) continue;
        sessions.push_back(Json::obj({{"id", Json(session.id)},
                                      {"computer", Json(session.computer)},
                                      {"created", number(session.created)},
                                      {"last_used", number(session.last_used)}}));
      }
    }
    Json answer = Json::obj({{"kind", Json(who->person ? "session" : "game_key")},
                             {"me", std::move(me)},
                             {"session", Json(who->session.value_or(""))},
                             {"sessions", Json::array(std::move(sessions))},
                             {"teams", Json::array(std::move(teams))}});
    return Response::json(200, answer.to_string());
  }
  // From here on a person is certain, which is what makes reading who->person below valid.
  if (!who->person) return Response::refuse(403, "not_allowed", "A game key cannot do that.");
  const std::string person = *who->person;

  if (parts.size() == 3 && parts[1] == "invites" && parts[2] == "redeem" && method == "POST") {
    std::string code = text_of(body, "invite");
    // The caller sends only the code and does not say which team it is for, so the invitations of
    // every team are searched until one matches.
    for (auto& [org, team] : teams_) {
      auto found = std::find_if(team.invites.begin(), team.invites.end(),
                                [&](const Invite& i) { return i.code == code; });
      if (found == team.invites.end()) continue;
      // Checked before the invitation is taken out, so that the wrong person trying the code does
      // not use it up for the right one.
      if (found->email && *found->email != people_[person].email) {
        return Response::refuse(403, "wrong_email", "That invitation is for someone else.");
      }
      // Copied first, because erasing ends the life of what `found` points at, and the role and
      // game are still needed below.
      Invite invite = *found;
      team.invites.erase(found);
      // An invitation to one game makes a guest of that game, while one without a game makes a
      // member of the team. Somebody who already has a role in the team keeps it unchanged, though
      // the invitation is used up all the same.
      if (invite.game) {
        team.guests.push_back({person, *invite.game, invite.role, now_seconds()});
      } else if (role_in(person, org).empty()) {
        team.members.push_back({person, invite.role, now_seconds()});
      }
      Json answer = Json::obj({{"org", Json(org)},
                               {"role", Json(invite.role)},
                               {"game", optional_text(invite.game)},
                               {"used", Json(true)}});
      return Response::json(200, answer.to_string());
    }
    return Response::refuse(404, "invalid_invite", "There is no such invitation.");
  }

  if (parts.size() == 2 && parts[1] == "games" && method == "POST") {
    std::string org = text_of(body, "org");
    std::string game = text_of(body, "game");
    // Both `made_team` and `made` have to be worked out before make_game runs, since afterwards
    // the team and the game exist either way. A team name nobody has yet is open to anyone signed
    // in; an existing one needs a role in it.
    bool made_team = !teams_.count(org);
    if (!made_team && role_in(person, org).empty()) {
      return Response::refuse(403, "not_allowed", "That team is somebody else's.");
    }
    std::string name = org + "/" + game;
    bool made = !games_.count(name);
    // make_game is called with lock_ released. It must be taken again before returning, because
    // `hold` unlocks it once more when it goes out of scope.
    lock_.unlock();
    make_game(org, game, person);
    lock_.lock();
    return Response::json(200, Json::obj({{"made", Json(made)}, {"made_team", Json(made_team)}}).to_string());
  }

  // The length test also guards team_route, which reads parts[2] as the team without looking.
  if (parts.size() < 3 || parts[1] != "orgs") return Response::refuse(404, "not_found", "No such route.");
  return team_route(request, parts, person, body);
}

// The routes of one team under /v1/orgs/<org>, with the roles "owner",
// "maker" and "player" and the refusals a team's owners meet.
Response TolvaServer::team_route(const Request& request, const std::vector<std::string>& parts,
                                 const std::string& person, const Json& body) {
  const std::string& method = request.method;
  const std::string& org = parts[2];
  auto team_found = teams_.find(org);
  std::string role = role_in(person, org);
  // A team that does not exist and one the caller is not in get the same answer, so an outsider
  // cannot learn which names are taken from this route.
  if (team_found == teams_.end() || role.empty()) {
    return Response::refuse(404, "not_found", "You are not in that team.");
  }
  Team& team = team_found->second;

  // Comes before the owner check below, so that makers can read the roster too.
  if (parts.size() == 3 && method == "GET") {
    if (role == "player") return Response::refuse(403, "not_allowed", "Players are not told who is in the team.");
    return Response::json(200, roster_json(org, team, role).to_string());
  }
  // Anybody may leave; everything else is an owner's.
  const bool leaving = parts.size() == 5 && parts[3] == "members" && parts[4] == person && method == "DELETE";
  if (role != "owner" && !leaving) return Response::refuse(403, "not_allowed", "Only an owner may do that.");

  if (parts.size() == 4 && parts[3] == "invites" && method == "POST") return invite_route(org, team, person, body);
  if (parts.size() == 5 && parts[3] == "invites" && method == "DELETE") {
    // An invitation that has run out is answered as if it were not there, even while it is still
    // in the list.
    auto now = now_seconds();
    auto found = std::find_if(team.invites.begin(), team.invites.end(),
                              [&](const Invite& i) { return i.id == parts[4] && i.expires > now; });
    if (found == team.invites.end()) return Response::refuse(404, "no_such_invite", "No such invitation.");
    team.invites.erase(found);
    return Response::json(200, "{}");
  }
  if (parts.size() == 5 && parts[3] == "members" && (method == "PUT" || method == "DELETE")) {
    auto found = std::find_if(team.members.begin(), team.members.end(),
                              [&](const TeamMember& m) { return m.person == parts[4]; });
    if (found == team.members.end()) return Response::refuse(404, "no_such_member", "No such member.");
    // Stays empty for DELETE, which the owner count below relies on: an empty role is never
    // "owner", so the member being removed does not count.
    std::string new_role = method == "PUT" ? text_of(body, "role") : std::string();
    if (method == "PUT" && !is_role(new_role, false)) {
      return Response::refuse(400, "invalid_role", "That is not a role.");
    }
    // Looks at the team as it would be after the change. With A as owner and B as maker, removing
    // A or making A a player leaves nobody and is refused; setting A to "owner" again passes, and
    // so does removing B, since A still counts. An only owner who tries to leave is stopped here
    // as well.
    const bool owners_after =
        std::any_of(team.members.begin(), team.members.end(), [&](const TeamMember& m) {
          return m.role == "owner" && (&m != &*found || new_role == "owner");
        });
    if (!owners_after) return Response::refuse(409, "last_owner", "The team would have no owner.");
    if (method == "PUT") {
      found->role = new_role;
    } else {
      team.members.erase(found);
    }
    return Response::json(200, "{}");
  }
  if (parts.size() == 7 && parts[3] == "games" && parts[5] == "guests" && (method == "PUT" || method == "DELETE")) {
    // One person may be a guest of several games in the team, so the person and the game must both
    // match.
    auto found = std::find_if(team.guests.begin(), team.guests.end(), [&](const Guest& g) {
      return g.person == parts[6] && g.game == parts[4];
    });
    if (found == team.guests.end()) return Response::refuse(404, "no_such_member", "No such guest.");
    if (method == "DELETE") {
      team.guests.erase(found);
      return Response::json(200, "{}");
    }
    std::string new_role = text_of(body, "role");
    if (!is_role(new_role, true)) return Response::refuse(400, "invalid_role", "A guest cannot be that.");
    found->role = new_role;
    return Response::json(200, "{}");
  }
  return Response::refuse(404, "not_found", "No such route.");
}

Json TolvaServer::roster_json(const std::string& org, const Team& team, const std::string& role) {
  // Members and guests share this shape; only guests are given a game, and for members the field
  // is left out rather than sent as null.
  auto member_json = [&](const std::string& id, const std::string& r, std::uint64_t added,
                         const std::optional<std::string>& game) {
    const Person& p = people_[id];
    Json m = Json::obj({{"id", Json(p.id)}, {"name", Json(p.name)}, {"email", Json(p.email)},
                        {"role", Json(r)}, {"added", number(added)}});
    if (game) m.set("game", Json(*game));
    return m;
  };
  Json::Array members, guests, games, invites;
  for (const auto& m : team.members) members.push_back(member_json(m.person, m.role, m.added, {}));
  for (const auto& g : team.guests) guests.push_back(member_json(g.person, g.role, g.added, g.game));
  for (const auto& [name, game] : games_) {
    // The keys of games_ are "org/game". The slash in the prefix keeps team "ab" from picking up
    // the games of "abc", and the cut removes it too: "ab/maze" with org "ab" is cut at 3 and
    // gives "maze".
    if (name.starts_with(org + "/")) games.push_back(Json::obj({{"game", Json(name.substr(org.size() + 1))}}));
  }
  for (const auto& i : team.invites) {
    invites.push_back(Json::obj({{"id", Json(i.id)}, {"role", Json(i.role)},
                                 {"game", optional_text(i.game)}, {"email", optional_text(i.email)},
                                 {"by", Json(i.by)}, {"created", number(i.created)},
                                 {"expires", number(i.expires)}}));
  }
  return Json::obj({{"role", Json(role)},
                    {"members", Json::array(std::move(members))},
                    {"guests", Json::array(std::move(guests))},
                    {"games", Json::array(std::move(games))},
                    {"invites", Json::array(std::move(invites))}});
}

// Runs every check before it touches counter_ or the team, so a refused invitation leaves no trace
// and uses no number. The caller has already made sure that `person` is an owner.
Response TolvaServer::invite_route(const std::string& org, Team& team, const std::string& person,
                                   const Json& body) {
  Invite invite;
  invite.org = org;
  invite.role = text_of(body, "role");
  if (body.get("game")) invite.game = text_of(body, "game");
  if (body.get("email")) invite.email = text_of(body, "email");
  // Naming a game makes this a guest's invitation, for which "owner" is not a role.
  if (!is_role(invite.role, invite.game.has_value())) {
    return Response::refuse(400, "invalid_role", "That is not a role.");
  }
  if (invite.game && !games_.count(org + "/" + *invite.game)) {
    return Response::refuse(404, "no_such_game", "There is no such game.");
  }
  if (invite.email && !looks_like_email(*invite.email)) {
    return Response::refuse(400, "invalid_email", "That is not an email address.");
  }
  // One number serves both the id and the code: at 4 the id is "iv4" and the code ends in "c0de4".
  // The id is what DELETE takes and the roster shows; the code is what redeem takes, and it is
  // handed out only in this answer.
  ++counter_;
  invite.id = "iv" + std::to_string(counter_);
  invite.code = std::string(kInvitePrefix) + "c0de" + std::to_string(counter_);
  invite.by = people_[person].name;
  invite.created = now_seconds();
  // Seven days in seconds, 604800.
  invite.expires = invite.created + 7 * 86400;
  team.invites.push_back(invite);
  Json answer = Json::obj({{"id", Json(invite.id)}, {"invite", Json(invite.code)},
                           {"role", Json(invite.role)}, {"game", optional_text(invite.game)},
                           {"email", optional_text(invite.email)}, {"expires", number(invite.expires)}});
  return Response::json(200, answer.to_string());
}

}  // namespace tarnel::testing::tolva_server
