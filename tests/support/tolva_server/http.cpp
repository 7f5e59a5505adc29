/*
 * A small HTTP/1.1 server for tests that answers one request per connection and can deliver a
 * response slowly, cut short, endlessly padded or as raw bytes. One thread accepts connections and
 * hands each to a detached thread, which reads the request, calls the handler, writes the response
 * and hangs up. The list of open connections and the count of active ones are shared under one
 * lock; stopping and waiting for quiet both rely on that count reaching zero.
 */
#include "support/tolva_server/http.h"

#include <csignal>
#include <cstdlib>
#include <thread>

#include "json/json.h"
#include "tolva_client/incoming.h"
#include "tolva_client/reply.h"

namespace tarnel::testing::tolva_server {
namespace {

// 80 MiB, or 83,886,080 bytes. It bounds bodies with a declared length and bodies sent in chunks
// alike.
constexpr std::size_t kMaxRequestBody = 80u << 20;

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::tolower is undefined for negative values, which a plain char
    // can hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Chunk sizes go on the wire in hexadecimal without a prefix: 65536 becomes "10000".
std::string hex_of(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// Writes `bytes`, dripping when asked; false when the peer went away.
bool send_piece(Conn& conn, std::span<const std::uint8_t> bytes, const Delivery& delivery) {
  // write_all gives a true value on failure, hence the negation here and the early returns on true
  // elsewhere.
  if (delivery.drip_piece == 0) return !conn.write_all(bytes);
  while (!bytes.empty()) {
    std::size_t n = std::min(delivery.drip_piece, bytes.size());
    if (conn.write_all(bytes.first(n))) return false;
    bytes = bytes.subspan(n);
    std::this_thread::sleep_for(delivery.drip_pause);
  }
  return true;
}

// Writes `piece`, between `before` and `after`, over and over until the
// filler's count went out; false when the peer went away first.
bool send_repeated(Conn& conn, std::span<const std::uint8_t> piece, std::string_view before,
                   std::string_view after, const Delivery& delivery) {
  // Only whole pieces are sent, so the total can pass the filler count: a count of 10000 with
  // 1012-byte pieces sends ten of them, 10120 bytes. The shared counter grows after each
  // successful round and leaves out the framing in `before` and `after`.
  for (std::uint64_t sent = 0; sent < delivery.filler; sent += piece.size()) {
    if (conn.write_all(before) || conn.write_all(piece) || conn.write_all(after)) return false;
    if (delivery.filled) delivery.filled->fetch_add(piece.size());
  }
  return true;
}

// Sends a 200 response padded with filler, either as endless header lines or as body. Filler in
// the head rules out chunked framing, since that response closes with a zero Content-Length
// instead.
void write_filler(Conn& conn, const Delivery& delivery) {
  bool chunked = delivery.mode == Delivery::Mode::Chunked && !delivery.filler_in_head;
  std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  if (chunked) head += "Transfer-Encoding: chunked\r\n";
  if (delivery.filler_in_head) {
    std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    if (conn.write_all(head) ||
        !send_repeated(conn, tolva_client::as_bytes(line), "", "", delivery)) {
      return;
    }
    conn.write_all("Content-Length: 0\r\n\r\n");
    return;
  }
  // Unless chunked, the body has no declared length, even in Length mode, and ends when the
  // connection closes.
  if (conn.write_all(head + "\r\n")) return;
  Bytes piece(1u << 20, 'f');
  // Each 1 MiB piece becomes one chunk, framed by "100000" and a line break before it and a line
  // break after it.
  std::string size_line = chunked ? hex_of(piece.size()) + "\r\n" : "";
  if (!send_repeated(conn, piece, size_line, chunked ? "\r\n" : "", delivery)) return;
  if (chunked) conn.write_all("0\r\n\r\n");
}

}  // namespace

// Turns "a%20b+c" into "a b c". A percent sign without two hex digits after it is kept as it
// stands.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Names match in any letter case, and the first of several equal headers wins.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

// Names are compared as they stand in the query and only the value is decoded. With "a=1&b&a=2",
// "a" gives "1", "b" gives an empty string, and an absent name gives nullopt.
std::optional<std::string> Request::param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) {
      return percent_decode(part.substr(eq + 1));
    }
    if (eq == std::string_view::npos && part == name) return std::string();
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string_view reason_of(std::uint16_t status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Other";
  }
}

Response Response::json(std::uint16_t status, std::string_view text) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body.assign(text.begin(), text.end());
  return r;
}

Response Response::bytes(std::uint16_t status, Bytes body, std::string_view type) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::string(type));
  r.body = std::move(body);
  return r;
}

Response Response::refuse(std::uint16_t status, std::string_view code, std::string_view message) {
  // Passing both strings through Json adds the quotes and escapes, so a message with a quote in it
  // still makes valid JSON.
  std::string text = "{\"error\":" + Json(code).to_string() + ",\"message\":" +
                     Json(message).to_string() + "}";
  return json(status, text);
}

// The delivery settings are tried in order: filler replaces the whole response, then raw bytes do,
// and both ignore the status and headers. An upgrade comes next and goes ahead of the delivery
// mode.
void write_response(Conn& conn, const Response& response) {
  const Delivery& delivery = response.delivery;
  if (delivery.filler) {
    write_filler(conn, delivery);
    return;
  }
  if (delivery.raw) {
    send_piece(conn, tolva_client::as_bytes(*delivery.raw), delivery);
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     std::string(reason_of(response.status)) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  std::span<const std::uint8_t> body = response.body;
  if (delivery.cut_after) body = body.first(std::min(*delivery.cut_after, body.size()));
  // An upgrade sends the head alone, with no length and no "Connection: close", because the
  // connection stays open for the callback that serve() runs next.
  if (response.upgrade) {
    head += "\r\n";
    conn.write_all(head);
    return;
  }
  switch (delivery.mode) {
    case Delivery::Mode::Length:
      // The length is that of the full body, even when it is cut. With 100 bytes cut after 40, the
      // client is promised 100 and sees the connection end at 40. A head-only response also
      // declares the full length.
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
      if (conn.write_all(head) || response.head_only) return;
      send_piece(conn, body, delivery);
      return;
    case Delivery::Mode::ToEnd:
      // With no length given, closing the connection marks the end, so a cut body looks complete
      // to the client.
      head += "Connection: close\r\n\r\n";
      if (conn.write_all(head)) return;
      send_piece(conn, body, delivery);
      return;
    case Delivery::Mode::Chunked: {
      head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      if (conn.write_all(head)) return;
      // Pieces of the drip size, or of 64 KiB, each its own chunk.
      std::size_t piece = delivery.drip_piece ? delivery.drip_piece : 65536;
      std::span<const std::uint8_t> all = response.body;
      std::size_t allowed = body.size();
      std::size_t sent = 0;
      while (sent < all.size()) {
        std::size_t n = std::min(piece, all.size() - sent);
        std::string size_line = hex_of(n) + "\r\n";
        if (conn.write_all(size_line)) return;
        // The size line above promises all n bytes, but only those within the cut are sent. For
        // 100000 bytes cut after 70000, the first chunk carries 65536; the second announces 34464,
        // carries 4464 and stops. A cut on a chunk boundary still announces the next chunk and
        // sends none of it.
        std::size_t now = std::min(n, allowed - std::min(allowed, sent));
        if (conn.write_all(all.subspan(sent, now))) return;
        if (now < n) return;  // cut short inside this chunk
        if (conn.write_all("\r\n")) return;
        sent += n;
        if (delivery.drip_pause.count()) std::this_thread::sleep_for(delivery.drip_pause);
      }
      conn.write_all("0\r\n\r\n");
      return;
    }
  }
}

namespace {

// A body sent in chunks (curl uploading from a pipe), without trailers.
std::optional<Bytes> chunked_body(tolva_client::Incoming<tolva_client::Source>& in) {
  Bytes body;
  for (;;) {
    auto line = in.until("\r\n", 64);
    if (!line) return std::nullopt;
    // The line comes with its closing line break, which is dropped here. strtoull stops at the
    // first character that is not hex, so anything after the size, such as a chunk extension, is
    // ignored.
    const std::string text(line->begin(), line->end() - 2);
    char* end = nullptr;
    const std::size_t n = std::strtoull(text.c_str(), &end, 16);
    // Comparing with the room left, rather than adding n to the size, cannot overflow however
    // large n is.
    if (end == text.c_str() || n > kMaxRequestBody - body.size()) return std::nullopt;
    if (n == 0) break;
    // The two extra bytes are the line break that closes the chunk's data; they are read but not
    // kept.
    auto piece = in.take(n + 2);
    if (!piece) return std::nullopt;
    body.insert(body.end(), piece->begin(), piece->end() - 2);
  }
  // After the zero-size chunk comes one empty line, which ends the body.
  if (!in.until("\r\n", 64)) return std::nullopt;
  return body;
}

}  // namespace

// Returns nullopt when the head is incomplete or over its limit, the request line lacks its two
// spaces, or the body is too large or ends early; serve() then hangs up without answering.
std::optional<Request> read_request(Conn& conn) {
  tolva_client::Incoming<tolva_client::Source> in(conn);
  auto head = in.until("\r\n\r\n", 65536);
  if (!head) return std::nullopt;
  std::string text(head->begin(), head->end());
  Request request;
  std::size_t line_end = text.find("\r\n");
  std::string_view line = std::string_view(text).substr(0, line_end);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  // For the target "/a?x=1" the path is "/a" and the query "x=1". Without a question mark the
  // query stays empty and the path is the whole target.
  std::size_t q = request.target.find('?');
  request.path = request.target.substr(0, q);
  if (q != std::string::npos) request.query = request.target.substr(q + 1);
  std::string_view rest = std::string_view(text).substr(line_end + 2);
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view header = rest.substr(0, end);
    std::size_t colon = header.find(':');
    // Lines without a colon are skipped, which covers the empty line that ends the head.
    if (colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(trim(header.substr(0, colon))),
                                   std::string(trim(header.substr(colon + 1))));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  // A declared length takes precedence over chunked encoding. With neither header the body stays
  // empty.
  if (auto length = request.header("content-length")) {
    std::size_t n = std::stoull(*length);
    if (n > kMaxRequestBody) return std::nullopt;
    auto body = in.take(n);
    if (!body) return std::nullopt;
    request.body = std::move(*body);
  } else if (request.header("transfer-encoding") == "chunked") {
    auto body = chunked_body(in);
    if (!body) return std::nullopt;
    request.body = std::move(*body);
  }
  return request;
}

HttpServer::HttpServer(Handler handler, std::shared_ptr<SSL_CTX> tls, std::uint16_t port,
                       const std::string& host)
    : handler_(std::move(handler)), tls_(std::move(tls)), host_(host) {
  // TLS writes to a peer that went away raise SIGPIPE, which must not end
  // the test process.
  ::signal(SIGPIPE, SIG_IGN);
  auto listener = platform::TcpListener::bind(host, port);
  // A failed bind leaves no listener and no accept thread, and stop() then returns at once.
  if (!listener) return;
  // The port is read back from the listener, so asking for port 0 yields the one the system chose.
  port_ = listener->port();
  listener_.emplace(std::move(*listener));
  // The thread starts last because accept_loop() uses the listener straight away.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  // Only the first call does the work; later ones, such as the destructor's after an explicit
  // stop, return here.
  if (stopping_.exchange(true) || !listener_) return;
  listener_->shut();
  // Once the accept thread has ended, no connection can join the list. Shutting the open ones then
  // wakes threads blocked on them, and the wait is needed because those threads are detached and
  // still use this object.
  if (acceptor_.joinable()) acceptor_.join();
  std::unique_lock hold(lock_);
  for (auto& conn : open_) conn->shut();
  idle_.wait(hold, [this] { return active_ == 0; });
}

bool HttpServer::wait_until_quiet(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // A connection of our own goes through the accept queue behind every
  // earlier one; it asks nothing, so the server hangs up once it has taken
  // it (a TLS server, once its greeting fails).
  auto probe = platform::TcpStream::connect(host_, port_, limit);
  if (!probe) return false;
  (void)probe->set_read_timeout(limit);
  probe->shut_writing();
  // Any bytes the server sends, such as a TLS alert, are read and dropped until the end of the
  // stream.
  std::uint8_t byte = 0;
  for (;;) {
    auto got = probe->read(std::span(&byte, 1));
    if (!got) return false;
    if (*got == 0) break;
  }
  std::unique_lock hold(lock_);
  // Earlier connections were counted before the probe was taken, so a zero count means that they
  // are finished too.
  return idle_.wait_until(hold, until, [this] { return active_ == 0; });
}

void HttpServer::accept_loop() {
  while (!stopping_.load()) {
    auto stream = listener_->accept();
    if (!stream) {
      if (stopping_.load()) return;
      continue;
    }
    std::shared_ptr<Conn> conn;
    if (tls_) {
      // The handshake runs on the accept thread, so connections are taken strictly one after
      // another. One that fails is dropped without being counted.
      auto tls = TlsConn::accept(tls_.get(), std::move(*stream));
      if (!tls) continue;
      conn = std::move(*tls);
    } else {
      stream->set_timeouts(std::chrono::seconds(30), std::chrono::seconds(30));
      conn = std::make_shared<PlainConn>(std::move(*stream));
    }
    std::lock_guard hold(lock_);
    if (stopping_.load()) return;
    open_.push_back(conn);
    // Counted under the lock before its thread starts, so serve() cannot lower the count first and
    // a waiter cannot miss the connection.
    ++active_;
    std::thread([this, conn] { serve(conn); }).detach();
  }
}

void HttpServer::serve(std::shared_ptr<Conn> conn) {
  if (auto request = read_request(*conn)) {
    requests_.fetch_add(1);
    Response response = handler_(*request);
    write_response(*conn, response);
    // The callback runs on this thread, so an upgraded connection counts as active until it
    // returns.
    if (response.upgrade) response.upgrade(conn);
  }
  conn->shut();
  std::lock_guard hold(lock_);
  std::erase(open_, conn);
  conn.reset();
  --active_;
  // Notifying under the lock keeps stop() from returning, and the server from being destroyed,
  // while the condition variable is still in use here.
  idle_.notify_all();
}

}  // namespace tarnel::testing::tolva_server
