#pragma once
// TolvaError: the error of the coordination-server client.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <system_error>

#include "json/json.h"

namespace tarnel {
class TarnelError;
}

namespace tarnel::tolva_client {

enum class TolvaErrorKind : std::uint8_t {
  Unreachable,  // the server could not be reached
  Server,       // the server answered with an error
  Nonsense,     // the server's answer could not be understood
  PlainHttp,    // an http:// address that is not this computer
  CurlMissing,
  Io,
};

struct TolvaError {
  TolvaErrorKind kind = TolvaErrorKind::Nonsense;
  // Unreachable and Nonsense: the reason. PlainHttp: the address.
  std::string text;
  std::string code;          // Server: the error code of the answer
  std::string message;       // Server: the answer's message, may be empty
  std::uint16_t status = 0;  // Server: the HTTP status
  // Server: the answer's body as JSON, null when it was not JSON. Callers
  // read more of a refusal from it (the locks that stood in the way).
  Json body;
  std::error_code io;  // Io

  static TolvaError unreachable(std::string reason) {
    return with_text(TolvaErrorKind::Unreachable, std::move(reason));
  }
  static TolvaError server(std::uint16_t status, std::string code, std::string message,
                           Json body = Json()) {
    TolvaError e = of(TolvaErrorKind::Server);
    e.status = status;
    e.code = std::move(code);
    e.message = std::move(message);
    e.body = std::move(body);
    return e;
  }
  static TolvaError nonsense(std::string reason) {
    return with_text(TolvaErrorKind::Nonsense, std::move(reason));
  }
  static TolvaError plain_http(std::string address) {
    return with_text(TolvaErrorKind::PlainHttp, std::move(address));
  }
  static TolvaError curl_missing() { return of(TolvaErrorKind::CurlMissing); }
  static TolvaError from_io(std::error_code ec) {
    TolvaError e = of(TolvaErrorKind::Io);
    e.io = ec;
    return e;
  }

  // The server's answer that the content asked for is no longer kept.
  bool is_gone() const {
    return kind == TolvaErrorKind::Server && status == 410 && code == "no_longer_kept";
  }

  std::string to_string() const;
  friend bool operator==(const TolvaError&, const TolvaError&) = default;

 private:
  static TolvaError of(TolvaErrorKind kind) {
    TolvaError e;
    e.kind = kind;
    return e;
  }
  static TolvaError with_text(TolvaErrorKind kind, std::string text) {
    TolvaError e = of(kind);
    e.text = std::move(text);
    return e;
  }
};

std::ostream& operator<<(std::ostream& out, const TolvaError& error);

// Whether the error says that the server cannot be reached now: no
// connection, or an answer 429, 500, 502, 503 or 504. Callers that see it
// stop asking the server for the rest of an operation.
bool is_retryable_status(const TolvaError& error);

// "Could not reach Tarnel.", for operations that need the server after it
// was found unreachable.
TarnelError offline_error();
// "Tarnel's server was clearing out old content.", for a ship that meets
// content cleared out meanwhile.
TarnelError clearing_error();

template <typename T>
using TolvaResult = std::expected<T, TolvaError>;

}  // namespace tarnel::tolva_client
