/*
 * Puts client errors into words: to_string gives one sentence for each kind, and TarnelError::from
 * chooses the message, hint and kind that the user sees. from goes from special to general:
 * retryable errors, exact pairs of status and code, other 401 and 403 answers, content that is
 * gone, and last the kind alone. The first match wins, so moving a general test up would hide the
 * special ones below it.
 */
#include "tolva_client/error.h"
#include "error/error.h"

namespace tarnel::tolva_client {

std::string TolvaError::to_string() const {
  switch (kind) {
    case TolvaErrorKind::Unreachable:
      return "The server could not be reached: " + text + ".";
    case TolvaErrorKind::Server:
      if (message.empty()) return "The server said no (HTTP " + std::to_string(status) + ").";
      return "The server said no: " + message + ".";
    case TolvaErrorKind::Nonsense:
      return "The server's answer makes no sense: " + text + ".";
    case TolvaErrorKind::PlainHttp:
      return text + " was given as http://, and a key is never sent to another computer unencrypted.";
    case TolvaErrorKind::CurlMissing:
      return "curl, which Tarnel speaks HTTPS with, is not installed on this computer.";
    case TolvaErrorKind::Io:
      return io.message();
  }
  // Reached only by a kind outside the enum, as each named kind returns above.
  return "The server's answer makes no sense: unknown error.";
}

std::ostream& operator<<(std::ostream& out, const TolvaError& error) {
  return out << error.to_string();
}

// Busy or failing servers look to the user the same as no connection at all.
bool is_retryable_status(const TolvaError& error) {
  // Tested before the status, which stays 0 for this kind and would match no case below.
  if (error.kind == TolvaErrorKind::Unreachable) return true;
  if (error.kind != TolvaErrorKind::Server) return false;
  switch (error.status) {
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

TarnelError offline_error() {
  return TarnelError("Could not reach Tarnel.")
      .hint("Check your internet connection and try again. Your work is saved on this computer.");
}

TarnelError clearing_error() {
  return TarnelError("Tarnel's server was clearing out old content.")
      .hint("Try again in a moment. Your work is saved on this computer.");
}

}  // namespace tarnel::tolva_client

namespace tarnel {

namespace {

// Only TolvaError::server fills in status and code, so the kind is checked before either is
// compared.
bool is_server_answer(const tolva_client::TolvaError& error) {
  return error.kind == tolva_client::TolvaErrorKind::Server;
}

bool answered(const tolva_client::TolvaError& error, std::uint16_t status, std::string_view code) {
  return is_server_answer(error) && error.status == status && error.code == code;
}


// Also matches 403 with "no_access" or "not_allowed", so those must be answered before this is
// asked. A "looked_required" refusal is left out: signing in again is not the advice for it, and
// it ends in the general message.
bool key_unknown(const tolva_client::TolvaError& error) {
  return is_server_answer(error) && (error.status == 401 || error.status == 403) &&
         error.code != "looked_required";
}

}  // namespace

TarnelError TarnelError::from(tolva_client::TolvaError error) {
  using tolva_client::TolvaErrorKind;
  // The status alone decides here: a 503 is reported as offline whatever code it carries.
  if (tolva_client::is_retryable_status(error)) {
    return tolva_client::offline_error().details(error.to_string());
  }
  if (answered(error, 426, "tarnel_too_old")) {
    return TarnelError("This Tarnel is too old for this game's server.")
        .hint("Update Tarnel, then try again. Your work is saved on this computer.");
  }
  if (answered(error, 403, "no_access")) {
    return TarnelError("The key this computer has is not for this game.")
        .hint("An owner of the game can invite you to it.")
        .kind(ErrorKind::SignIn);
  }
  if (answered(error, 403, "not_allowed")) {
    return TarnelError("The key this computer has may not do that in this game.")
        .hint("An owner of the game can say who may.");
  }
  if (key_unknown(error)) {
    return TarnelError("Tarnel does not know the key this computer has for this game.")
        .hint(
            "Sign in again: tarnel login. If the key came in a link, ask a teammate for a new one "
            "and join with it again.")
        .kind(ErrorKind::SignIn);
  }
  if (error.is_gone()) {
    return TarnelError("That version is no longer kept.")
        .hint("Saves that led up to a ship are let go of some time after it. What shipped is kept.");
  }
  switch (error.kind) {
    case TolvaErrorKind::PlainHttp:
      return TarnelError(error.to_string()).hint("Use its https:// address.");
    case TolvaErrorKind::CurlMissing:
      return TarnelError(error.to_string()).hint("Install curl, then try again.");
    case TolvaErrorKind::Io:
      return TarnelError(error.to_string()).kind(ErrorKind::Broken);
    // Takes Nonsense and the server answers matched by nothing above, such as a 404; Unreachable
    // has already returned as retryable.
    default:
      return TarnelError("Tarnel's server did not accept that.").details(error.to_string());
  }
}

}  // namespace tarnel
