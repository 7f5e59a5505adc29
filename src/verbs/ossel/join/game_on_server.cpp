/*
 * Asks the server for a game's state, makes the game when the server does not know it and the
 * asker may, and words the refusals. make_game_if_allowed looks the game up first and checks the
 * asker's kind, role and consent before it asks for anything to be made, then looks the game up
 * again for the state it returns. A refusal for want of consent carries the team and game as data,
 * from which making_question builds its question. Server errors without wording of their own here
 * go through server_error.
 */
#include "verbs/ossel/join/game_on_server.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/try.h"
#include "tolva_client/server.h"
#include "verbs/ossel/join/server_words.h"

namespace tarnel::verbs::ossel::join {
namespace {

using tolva_client::TolvaError;

bool refused_with(const TolvaError& error, std::uint16_t status, std::string_view code) {
  return error.kind == tolva_client::TolvaErrorKind::Server && error.status == status && error.code == code;
}

std::string team_game(const Address& address) { return address.org + "/" + address.game; }

// Words a failed make_game. The code not_allowed here means that the asker does not own the team,
// while look_up_game reads the same code with status 403 as being a player. An error of another
// kind, or with a code not listed, falls through to server_error.
TarnelError not_made(const Address& address, TolvaError error) {
  const std::string& team = address.org;
  if (error.kind == tolva_client::TolvaErrorKind::Server) {
    if (error.code == "team_taken") {
      return TarnelError("The team " + team + " is somebody else's, so " + team_game(address) + " was not made.")
          .hint("Make it under a team name of your own, or ask an owner of " + team + " to invite you as one.");
    }
    if (error.code == "not_allowed") return TarnelError("Only an owner of " + team + " can make a game in it.");
    if (error.code == "reserved_name") {
      return TarnelError("No team can be called " + team + ": Tarnel keeps that name for itself.")
          .hint("Make it under another team name.");
    }
    if (error.code == "too_many_teams") {
      return TarnelError("You have made as many teams as an account may, so " + team + " was not made.")
          .hint("Make the game in a team you have. They are listed by: tarnel whoami");
    }
  }
  return server_error(std::move(error));
}

// Kind 12, carrying what would be made; the tail tells a person outside
// the team that the team is made too.
TarnelError to_be_made(const Address& address, bool team_too) {
  const std::string tail =
      team_too ? "That also makes the team " + address.org + ", which you will own. " : std::string();
  return TarnelError("There is no " + team_game(address) + " yet.")
      .hint(tail + "To make it, with this folder's files as its first version, say so with --create.")
      .kind(ErrorKind::NoGameYet)
      .data(error_data::TeamAndGame{address.org, address.game, team_too});
}

}  // namespace

// Not knowing the game is an answer and not a failure: 404 with not_found gives a result holding
// an empty optional, which callers must tell from an error. Status and code must both match, so a
// 404 with another code is an error.
TarnelResult<std::optional<tolva_client::State>> look_up_game(const tolva_client::Tolva& client) {
  auto state = client.state();
  if (state) return std::optional(std::move(*state));
  if (refused_with(state.error(), 404, "not_found")) return std::optional<tolva_client::State>();
  if (refused_with(state.error(), 403, "not_allowed")) {
    const Address& address = client.address();
    return std::unexpected(TarnelError("You are a player of " + team_game(address) +
                                       ": you play it, and do not work on it, so there is nothing to join.")
                               .hint("Play it with: tarnel play " + address.to_string()));
  }
  return std::unexpected(server_error(std::move(state.error())));
}

TarnelError not_in_that_game(const ParsedLink& link) {
  return TarnelError("There is no " + team_game(link.address) + " that you are in.")
      .hint("Check the link. If it is right, an owner of the game can invite you to it.")
      .kind(ErrorKind::SignIn);
}

TarnelResult<tolva_client::State> made_game_state(std::optional<tolva_client::State> state) {
  if (state) return std::move(*state);
  return std::unexpected(
      TarnelError("Tarnel's server made the game, and then did not know it.").hint("Try again in a moment."));
}

TarnelResult<FoundGame> make_game_if_allowed(const ParsedLink& link, bool create) {
  if (auto state = TARNEL_TRY(look_up_game(*link.game))) return FoundGame{std::move(*state), std::nullopt};
  if (link.asker.kind != "person") return std::unexpected(not_in_that_game(link));
  const Address& address = link.address;
  // The asker's teams are pairs of name and role. A team not in the list does not end the call,
  // since it can be made along with the game; a listed team in which the asker is not an owner
  // does.
  auto team = std::ranges::find(link.asker.teams, address.org, &std::pair<std::string, std::string>::first);
  if (team != link.asker.teams.end() && team->second != "owner") {
    return std::unexpected(TarnelError("There is no " + team_game(address) + " yet, and only an owner of " +
                                       address.org + " can make it.")
                               .hint("See who they are: tarnel team, in a game of the team's."));
  }
  if (!create) return std::unexpected(to_be_made(address, team == link.asker.teams.end()));

  auto made = tolva_client::Server(address.server, link.credential).make_game(address.org, address.game);
  if (!made) return std::unexpected(not_made(address, std::move(made.error())));
  tolva_client::State state = TARNEL_TRY(made_game_state(TARNEL_TRY(look_up_game(*link.game))));
  // Someone who made the same game first is no failure: the game is taken
  // as it stands.
  std::optional<bool> made_flags = made->made ? std::optional(made->made_team) : std::nullopt;
  // The flag is absent when somebody else made the game first, false when the game was made in a
  // team that stood already, and true when the team was made too.
  return FoundGame{std::move(state), made_flags};
}

std::string making_question(const TarnelError& error) {
  // Without data, or with data of another type, the error's own message is used. Team a and game b
  // give: There is no a/b yet. Make it?
  const auto* game = error.data() ? std::get_if<error_data::TeamAndGame>(&*error.data()) : nullptr;
  if (game == nullptr) return error.message() + " Make it?";
  const std::string named = "There is no " + game->team + "/" + game->game + " yet. Make it?";
  if (!game->team_missing_too) return named;
  return named + " This also makes the team " + game->team + ", which you will own.";
}

}  // namespace tarnel::verbs::ossel::join
