/*
 * Turns a failed team request into an error a person can act on. Both public refusal functions go
 * through refusal, which sorts failures in a fixed order: those that are no final answer from the
 * server, codes with words of their own, a lost sign-in, and last the caller's general words with
 * the server's text as details. roster_refusal catches one case before that.
 */
#include "verbs/ossel/team/refusals.h"

#include <string>

#include "text/text.h"

namespace tarnel::verbs::ossel::team {
namespace {

using tolva_client::TolvaError;
using tolva_client::TolvaErrorKind;

// Any address of a reserved example domain.
constexpr std::string_view kExampleEmail = "sam@example.com";
// A code is shown as the server gave it, within reason.
constexpr std::size_t kMaxCodeShown = 64;

// Matches on the code alone, whatever the status. An empty result means the code has no words
// here, and the caller goes on to the status.
std::optional<TarnelError> known_refusal(const TolvaError& error, const tolva_client::Address& game) {
  const std::string& team = game.org;
  const std::string& code = error.code;
  if (code == "last_owner") {
    return TarnelError("That would leave " + team + " without an owner.")
        .hint("Make somebody else an owner first: tarnel team role <who> owner");
  }
  if (code == "not_allowed") {
    return TarnelError("Only an owner of " + team + " can do that.").hint("See who they are: tarnel team");
  }
  if (code == "no_such_game") return TarnelError(team + " has no game called " + game.game + " yet.");
  if (code == "invalid_email") {
    return TarnelError("That is not an email address.").hint("For example: --email " + std::string(kExampleEmail));
  }
  if (code == "no_such_member") {
    return TarnelError("They are not in " + team + " any more.").hint("See who is: tarnel team");
  }
  if (code == "no_such_invite") {
    return TarnelError("There is no such invitation that is still good.")
        .hint("It may have been used, or be more than seven days old. See the ones that are: tarnel team");
  }
  if (code == "not_found") {
    return TarnelError("You are not in the team " + team + ".")
        .hint("A guest in one of its games is not told who is in the team. An owner of it can invite you.");
  }
  return std::nullopt;
}

// What the server said, for a refusal this Tarnel has no words of its own for.
std::string said_by_server(const TolvaError& error) {
  std::string said = error.to_string();
  if (!error.code.empty()) {
    std::string code = text::plain(error.code);
    // The limit counts bytes after text::plain: a code of 70 is shown as its first 64 and an
    // ellipsis, one of exactly 64 in full.
    if (code.size() > kMaxCodeShown) code = code.substr(0, kMaxCodeShown) + "…";
    said += " Its code: " + code + ".";
  }
  return said;
}

}  // namespace

// Made without asking the server, for when no session is stored for it. Its kind is SignIn, the
// same as for a session the server has stopped accepting.
TarnelError not_signed_in(const tolva_client::Address& game) {
  return TarnelError("This computer is not signed in to " + game.host() + ".")
      .hint("A team is its people's to look after, and a key from a link is nobody. Sign in: tarnel login")
      .kind(ErrorKind::SignIn);
}

namespace {

// `unknown`: the words for a refusal with a code this Tarnel does not know.
TarnelError refusal(TolvaError error, const tolva_client::Address& game, TarnelError unknown) {
  // A retryable status says nothing about the request itself, so it is told as a client failure,
  // like a lost connection, and not as a refusal.
  const bool answered = error.kind == TolvaErrorKind::Server && !tolva_client::is_retryable_status(error);
  if (!answered) return TarnelError::from(std::move(error));
  // Codes come before the status, so a 401 that carries a known code is told in that code's words
  // and not as a lost sign-in.
  if (auto known = known_refusal(error, game)) return std::move(*known);
  if (error.status == 401) {
    return TarnelError(game.host() + " no longer knows this computer's sign-in.")
        .hint("Sign in again: tarnel login")
        .kind(ErrorKind::SignIn);
  }
  // Only this last case uses `unknown`, and only here is the server's own text added.
  return std::move(unknown).details(said_by_server(error));
}

}  // namespace

TarnelError team_refusal(TolvaError error, const tolva_client::Address& game) {
  return refusal(std::move(error), game,
                 TarnelError("Tarnel's server refused that, and nothing was changed.")
                     .hint("See how the team stands: tarnel team"));
}

TarnelError roster_refusal(TolvaError error, const tolva_client::Address& game) {
  // Must come before refusal, where the same code would read as something only an owner can do.
  // For the roster it means the asker is a player.
  if (error.kind == TolvaErrorKind::Server && error.status == 403 && error.code == "not_allowed") {
    return TarnelError("You play the games of " + game.org +
                       ", and only the people who make them are told who is in the team.");
  }
  return refusal(std::move(error), game, TarnelError("Tarnel's server would not say who is in " + game.org + "."));
}

}  // namespace tarnel::verbs::ossel::team
