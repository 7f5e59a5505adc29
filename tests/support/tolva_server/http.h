#pragma once
// A small HTTP/1.1 server for tests: one thread per connection, one request
// per connection, optional TLS. The handler answers each request; an answer
// may hand the connection over (a WebSocket) instead.

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "platform/tcp.h"
#include "support/tolva_server/conn.h"

namespace tarnel::testing::tolva_server {

using Bytes = platform::Bytes;

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
  // When the server took it: for tests of how often a client asks.
  std::chrono::steady_clock::time_point arrived{};

  std::optional<std::string> header(std::string_view name) const;
  // The value of one query parameter, percent-decoded; nothing when absent.
  std::optional<std::string> param(std::string_view name) const;
  std::string body_text() const { return {body.begin(), body.end()}; }
};

// How an answer's body goes out; the faults are for tests of the readers.
struct Delivery {
  enum class Mode { Length, Chunked, ToEnd };
  Mode mode = Mode::Length;
  // Stop after this many body bytes and close the connection.
  std::optional<std::size_t> cut_after;
  // Write the body in pieces of this size with a pause after each.
  std::size_t drip_piece = 0;
  std::chrono::milliseconds drip_pause{0};
  // Bytes written instead of the real head and body (a broken answer).
  std::optional<std::string> raw;
  // An answer that does not end by itself: this many bytes of filler in
  // place of the real body (read to the end of the stream, or in chunks of
  // 1 MiB when Chunked), or as header lines, sent as fast as the peer takes
  // them; `filled` counts what went out.
  std::uint64_t filler = 0;
  bool filler_in_head = false;
  std::shared_ptr<std::atomic<std::uint64_t>> filled;
};

struct Response {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
  Delivery delivery;
  // The answer to a HEAD request: the head of the GET answer, no body.
  bool head_only = false;
  // Set for an answer that takes the connection over after its head.
  std::function<void(std::shared_ptr<Conn>)> upgrade;

  static Response json(std::uint16_t status, std::string_view text);
  static Response bytes(std::uint16_t status, Bytes body, std::string_view type);
  static Response refuse(std::uint16_t status, std::string_view code, std::string_view message);
};

std::string_view reason_of(std::uint16_t status);

class HttpServer {
 public:
  using Handler = std::function<Response(const Request&)>;

  // Listens on 127.0.0.1 (port 0: any free one); with `tls`, speaks HTTPS.
  // port() is 0 when it could not listen.
  HttpServer(Handler handler, std::shared_ptr<SSL_CTX> tls = nullptr, std::uint16_t port = 0,
             const std::string& host = "127.0.0.1");
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // How many requests were read so far.
  std::size_t requests() const { return requests_.load(); }
  // Returns once every connection made before the call has been served, so
  // that a request a killed client left behind cannot be counted later.
  // False when that took longer than `limit`.
  bool wait_until_quiet(std::chrono::milliseconds limit);
  void stop();

 private:
  void accept_loop();
  void serve(std::shared_ptr<Conn> conn);

  Handler handler_;
  std::shared_ptr<SSL_CTX> tls_;
  std::optional<platform::TcpListener> listener_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex lock_;
  std::condition_variable idle_;
  std::size_t active_ = 0;  // connection threads still running
  std::vector<std::shared_ptr<Conn>> open_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> requests_{0};
};

// Writes one answer as its delivery says.
void write_response(Conn& conn, const Response& response);
// Reads one request; nothing when the connection ends or sends nonsense.
std::optional<Request> read_request(Conn& conn);

std::string percent_decode(std::string_view text);

}  // namespace tarnel::testing::tolva_server
