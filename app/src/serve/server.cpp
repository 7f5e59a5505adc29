/*
 * Answers one request per connection with an acceptor thread, a thread for each connection and the
 * UI thread. A connection's thread reads the head and body, checks the request against the token
 * and port, posts the handler to the UI loop and waits for its answer before writing it out. One
 * mutex guards the handler pointer, the stopping flag and the list of open streams. Shutdown keeps
 * an order: the flag is set and the open streams are shut, then the listener is shut, the acceptor
 * joined, and the connection threads joined last.
 */
#include "app/serve/server.h"

#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "platform/tcp.h"

namespace tarnel::app::serve {

namespace {

using namespace std::chrono_literals;

// Tested before each read, so a head may run over by up to one buffer: at exactly 16384 bytes
// another 4096 may still be read, and if the blank line is absent even then the answer is 413.
constexpr std::size_t most_head_bytes = 16 * 1024;
constexpr std::size_t most_body_bytes = 256 * 1024;
// A browser sends its request at once; a connection that says nothing for
// this long (a speculative one, or a stuck client) is let go.
constexpr auto read_limit = 5s;
// How long a connection's thread waits for the UI thread; past it the client gets a 500, though
// the posted work may still run later.
constexpr auto answer_limit = 30s;

const char* status_words(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    default: return "Internal Server Error";
  }
}

Response plain(int status, std::string words) { return Response{status, "text/plain; charset=utf-8", std::move(words), {}}; }

}  // namespace

std::string to_wire(const Response& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + status_words(response.status) + "\r\n";
  out += "Content-Type: " + response.type + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
  out += "Cross-Origin-Resource-Policy: same-origin\r\nConnection: close\r\n";
  if (!response.policy.empty()) out += "Content-Security-Policy: " + response.policy + "\r\n";
  return out + "\r\n" + response.body;
}

struct Server::Impl {
  Impl(ui::MainLoop& l, Handler h, platform::TcpListener listening)
      : loop(l), handler(std::make_shared<Handler>(std::move(h))), listener(std::move(listening)), token(new_token()) {}

  ui::MainLoop& loop;
  // Dropped when the server goes, so an answer still queued on the UI
  // thread finds nothing to call.
  std::shared_ptr<Handler> handler;
  platform::TcpListener listener;
  std::string token;
  std::thread acceptor;
  std::mutex mutex;
  bool stopping = false;
  struct Connection {
    std::thread thread;
    std::atomic<bool> done = false;
  };
  std::list<std::unique_ptr<Connection>> connections;
  // Each pointer is to a stream held by a running talk, which removes it under the mutex before
  // returning, so the destructor never shuts a stream that is gone.
  std::list<const platform::TcpStream*> open_streams;

  void accept_all() {
    platform::name_this_thread("page-server");
    while (true) {
      auto stream = listener.accept();
      if (!stream) {
        // Out of descriptors, say: wait a little rather than spin.
        std::this_thread::sleep_for(10ms);
      }
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (!stream) continue;
      // A page asks for a few files and then a frame per event: the
      // threads of connections that ended are let go as new ones come.
      std::erase_if(connections, [](const auto& c) {
        // The flag is set after talk has returned and released the mutex, so joining with the
        // mutex held cannot deadlock.
        if (!c->done) return false;
        c->thread.join();
        return true;
      });
      auto& connection = *connections.emplace_back(std::make_unique<Connection>());
      // The thread keeps a reference to its Connection, whose address stays the same while the
      // list changes around it.
      connection.thread = std::thread([this, &connection, s = std::move(*stream)]() mutable {
        talk(std::move(s));
        connection.done = true;
      });
    }
  }

  void talk(platform::TcpStream stream) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      open_streams.push_back(&stream);
    }
    stream.set_timeouts(read_limit, read_limit);
    const Response response = answer(stream);
    stream.write_all(to_wire(response));
    stream.shut_writing();
    std::lock_guard lock(mutex);
    open_streams.remove(&stream);
  }

  // Reads up to the blank line, then the announced body.
  std::optional<Request> read_request(const platform::TcpStream& stream, Response& refused) {
    std::string bytes;
    std::uint8_t buffer[4096];
    std::size_t head_end = std::string::npos;
    while ((head_end = bytes.find("\r\n\r\n")) == std::string::npos) {
      if (bytes.size() > most_head_bytes) return refused = plain(413, "too long"), std::nullopt;
      auto got = stream.read(buffer);
      if (!got || *got == 0) return refused = plain(400, "cut short"), std::nullopt;
      bytes.append(reinterpret_cast<const char*>(buffer), *got);
    }
    auto request = read_head(std::string_view(bytes).substr(0, head_end));
    if (!request) return refused = plain(400, "not a request"), std::nullopt;
    const auto length = body_length(*request);
    if (!length) return refused = plain(400, "unreadable length"), std::nullopt;
    if (*length > most_body_bytes) return refused = plain(413, "too long"), std::nullopt;
    // Bytes read past the blank line already belong to the body: with head_end at 120, the body
    // starts at 124.
    request->body = bytes.substr(head_end + 4);
    while (request->body.size() < *length) {
      auto got = stream.read(buffer);
      if (!got || *got == 0) return refused = plain(400, "cut short"), std::nullopt;
      request->body.append(reinterpret_cast<const char*>(buffer), *got);
    }
    // Drops what came after the announced length, as when 10 bytes were announced and 14 arrived.
    request->body.resize(*length);
    return request;
  }

  Response answer(const platform::TcpStream& stream) {
    Response refused;
    auto request = read_request(stream, refused);
    if (!request) return refused;
    // Decided on the connection's thread, so a refused request never reaches the handler.
    if (auto refusal = serve::refusal(*request, token, listener.port())) return plain(refusal->status, refusal->reason);
    // Shared with the posted work, because this thread may give up first and a late answer still
    // needs a promise to set.
    auto promise = std::make_shared<std::promise<Response>>();
    auto future = promise->get_future();
    std::weak_ptr<Handler> weak;
    {
      std::lock_guard lock(mutex);
      weak = handler;
    }
    loop.post([weak, promise, request = std::move(*request)] {
      auto handle = weak.lock();
      promise->set_value(handle ? (*handle)(request) : plain(500, "closing"));
    });
    const auto deadline = std::chrono::steady_clock::now() + answer_limit;
    // Wakes every 50 ms to look at the stopping flag; without that, the destructor could wait out
    // the whole answer limit once the loop no longer runs the posted work.
    while (future.wait_for(50ms) != std::future_status::ready) {
      std::lock_guard lock(mutex);
      if (stopping || std::chrono::steady_clock::now() > deadline) return plain(500, "no answer");
    }
    return future.get();
  }
};

TarnelResult<std::unique_ptr<Server>> Server::start(ui::MainLoop& loop, Handler handler) {
  auto listener = platform::TcpListener::bind("127.0.0.1", 0);
  if (!listener) return std::unexpected(TarnelError::from(listener.error()));
  auto impl = std::make_unique<Impl>(loop, std::move(handler), std::move(*listener));
  impl->acceptor = std::thread([raw = impl.get()] { raw->accept_all(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->handler.reset();
    impl_->stopping = true;
    for (const auto* stream : impl_->open_streams) stream->shut();
  }
  impl_->listener.shut();
  impl_->acceptor.join();
  // Taken without the mutex: a connection's thread may need it to finish, and the joined acceptor
  // can add no more connections.
  for (auto& connection : impl_->connections) connection->thread.join();
}

std::uint16_t Server::port() const { return impl_->listener.port(); }
const std::string& Server::token() const { return impl_->token; }
std::string Server::address() const { return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + token(); }

}  // namespace tarnel::app::serve
