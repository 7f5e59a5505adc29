/*
 * Carries a browser sign-in from its first address to a stored session. begin binds a loopback
 * listener and puts the state, verifier, redirect and deadline into one Begun; the caller opens
 * its page and calls look repeatedly until that gives a session or an error, then hands the
 * session to keep. look takes one connection per call, reads its head, and goes on to the code
 * only after the path and state match. Stray or slow connections leave the sign-in waiting, while
 * a refusal, a failed exchange or the passed deadline ends it.
 */
#include "account/browser_sign_in.h"

#include <array>
#include <utility>

#include "account/callback_checks.h"
#include "account/computer_name.h"
#include "account/proof.h"
#include "account/sign_in_errors.h"
#include "account/url_text.h"
#include "platform/browser.h"
#include "platform/try.h"
#include "sha256/sha256.h"
#include "text/text.h"
#include "tolva_client/keys.h"

namespace tarnel::account {
namespace {

using namespace std::chrono_literals;
using tolva_client::SignedIn;

// A browser sends a callback in one small request at once; anything slower
// or larger is not the browser and must not hold the sign-in up.
constexpr std::chrono::seconds kRequestTime = 2s;
constexpr std::size_t kLongestRequest = 16384;
constexpr std::size_t kReadPiece = 2048;

// Parts that the request line lacks stay empty, and the query keeps its percent-encoding.
struct RequestLine {
  std::string method;
  std::string path;
  std::string query;
};

TarnelError nobody_in_time() {
  return TarnelError("Nobody signed in within ten minutes, so this computer was not signed in.")
      .hint("Try again: tarnel login");
}

// The bytes up to the empty line that ends the head, or nothing when they
// are slow, too many, or cut off.
std::optional<std::string> read_head(const platform::TcpStream& connection) {
  const auto taken = std::chrono::steady_clock::now();
  std::string bytes;
  std::array<std::uint8_t, kReadPiece> piece{};
  // The whole buffer is searched each time, so an ending split between two reads is still found.
  while (bytes.find("\r\n\r\n") == std::string::npos) {
    // Each read may wait only for what is left of the request's time, so
    // that a client trickling bytes cannot stretch the whole past it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        kRequestTime - (std::chrono::steady_clock::now() - taken));
    // The cast drops fractions, so less than one millisecond left already counts as none.
    if (left <= 0ms || connection.set_timeouts(left, kRequestTime)) return std::nullopt;
    const auto read = connection.read(piece);
    if (!read || *read == 0) return std::nullopt;
    // Everything read counts, even bytes after the head: 15000 held and 2048 more make 17048,
    // which is refused.
    if (bytes.size() + *read > kLongestRequest) return std::nullopt;
    bytes.append(reinterpret_cast<const char*>(piece.data()), *read);
    // A read that finishes late is dropped even if it completed the head.
    if (std::chrono::steady_clock::now() - taken > kRequestTime) return std::nullopt;
  }
  return bytes;
}

// "GET /callback?code=a&state=b HTTP/1.1" gives "GET", "/callback" and "code=a&state=b". Without a
// space the path stays empty, so look answers 404. The views point into the local text, hence the
// copies into the result.
RequestLine request_line_of(std::string_view head) {
  const std::string text = text::utf8_lossy(head);
  std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  RequestLine request;
  const std::size_t method_end = line.find(' ');
  request.method = std::string(line.substr(0, method_end));
  if (method_end == std::string_view::npos) return request;
  const std::string_view rest = line.substr(method_end + 1);
  const std::string_view target = rest.substr(0, rest.find(' '));
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  return request;
}

// What a failed write would change is nothing: the browser then shows an
// error page of its own, and the sign-in goes on as the answer says.
void answer(const platform::TcpStream& connection, std::string_view status) {
  (void)connection.write_all("HTTP/1.1 " + std::string(status) +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  connection.shut_writing();
}

// The location enters the header as it stands, so whatever comes from the callback must be
// percent-encoded first, as look does; a raw line break would start another header.
void send_on(const platform::TcpStream& connection, std::string_view location) {
  (void)connection.write_all("HTTP/1.1 302 Found\r\nLocation: " + std::string(location) +
                             "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  connection.shut_writing();
}

// Makes "code=" count the same as no code at all, so an empty value is never exchanged.
std::optional<std::string> present(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

TarnelError refused_in_browser(const std::string& code) {
  if (code == "access_denied") return TarnelError("Nobody signed in, so this computer was not signed in.");
  return TarnelError("This computer was not signed in.").details(code);
}

}  // namespace

TarnelResult<std::optional<SignedIn>> Begun::look() {
  // Checked before accepting, so a callback still queued at the deadline is not taken, and a
  // caller's polling loop is sure to end.
  if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(nobody_in_time());
  auto taken = listener.accept();
  if (!taken) return std::nullopt;
  const platform::TcpStream connection = std::move(*taken);
  if (connection.set_timeouts(kRequestTime, kRequestTime)) return std::nullopt;
  const auto head = read_head(connection);
  if (!head) return std::nullopt;
  const RequestLine request = request_line_of(*head);
  if (request.method != "GET" || request.path != "/callback") {
    answer(connection, "404 Not Found");
    return std::nullopt;
  }
  // The state comes before the code and the error, so a request without the right state cannot end
  // the sign-in, not even by reporting an error.
  if (!same_state(query_value(request.query, "state"), state)) {
    answer(connection, "400 Bad Request");
    return std::nullopt;
  }
  const auto code = present(query_value(request.query, "code"));
  auto error = present(query_value(request.query, "error"));
  // A callback with both a code and an error is a refusal; one with neither becomes
  // "invalid_request".
  if (!code || error) {
    const std::string refusal = error_or_invalid_request(std::move(error));
    send_on(connection, server + "/login/done?error=" + percent_encode(refusal));
    return std::unexpected(refused_in_browser(refusal));
  }
  // The browser is sent on before the exchange, so a failed exchange is reported only through the
  // returned error.
  send_on(connection, server + "/login/done");
  const tolva_client::Server client(server, "");
  // The server can hash the verifier and compare it with the challenge the page carried; OAuth
  // also wants the redirect repeated exactly as it was first sent.
  auto session = client.token_for_code(*code, verifier, redirect);
  if (!session) return std::unexpected(exchange_error(std::move(session.error())));
  return std::move(*session);
}

TarnelResult<Begun> begin(std::string_view server) {
  // Port 0 lets the system pick a free port, so the redirect can be built only once the listener
  // is bound.
  auto listener = TARNEL_TRY(platform::TcpListener::bind("127.0.0.1", 0));
  if (const std::error_code failed = listener.set_nonblocking(true)) {
    return std::unexpected(TarnelError::from(failed));
  }
  const auto verifier_bytes = TARNEL_TRY(sha256::random<32>());
  const auto state_bytes = TARNEL_TRY(sha256::random<24>());
  const std::string verifier = sha256::base64url(verifier_bytes);
  const std::string state = sha256::base64url(state_bytes);
  const std::string redirect = "http://127.0.0.1:" + std::to_string(listener.port()) + "/callback";
  // The state and the challenge are URL-safe base64 and need no escaping, unlike the redirect and
  // the computer's name.
  std::string page = std::string(server) + "/login?redirect_uri=" + percent_encode(redirect) +
                     "&code_challenge=" + challenge_for(verifier) +
                     "&code_challenge_method=S256&state=" + state +
                     "&computer=" + percent_encode(computer_name());
  // The time allowed runs from here, not from when the browser opens.
  return Begun{std::move(page),
               std::string(server),
               state,
               verifier,
               redirect,
               std::chrono::steady_clock::now() + kBrowserWait,
               std::move(listener)};
}

TarnelResult<void> keep(std::string_view server, const SignedIn& session) {
  TARNEL_TRY(tolva_client::Keys::update([&](tolva_client::Keys& keys) {
    // An answer that names nobody must not wipe out who is known here.
    if (!session.person.id.empty()) {
      keys.id = session.person.id;
      keys.name = session.person.name;
      keys.email = session.person.email;
    }
    // Stored even when the answer names nobody; only the person's details depend on that.
    keys.set_session_at(server, session.token);
  }));
  return {};
}

bool open_browser(std::string_view address) { return platform::open_in_browser(address); }

}  // namespace tarnel::account
