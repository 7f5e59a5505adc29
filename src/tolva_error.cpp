/*
 * Turns an error into one sentence, with kind choosing which of text, message, status and io is
 * read.
 */
#include "tolva_error.h"

namespace tarnel::tolva_client {

std::string TolvaError::to_string() const {
  switch (kind) {
    case TolvaErrorKind::Unreachable:
      return "The server could not be reached: " + text + ".";
    case TolvaErrorKind::Server:
      // Without a message the status has to tell the story: 503 gives "The server said no (HTTP
      // 503)."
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
  // Reached only when kind holds none of the values above, as every case returns.
  return "The server's answer makes no sense: unknown error.";
}

std::ostream& operator<<(std::ostream& out, const TolvaError& error) {
  return out << error.to_string();
}

}  // namespace tarnel::tolva_client
