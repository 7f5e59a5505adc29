#pragma once
// TCP connections and listeners with plain POSIX sockets, failures as values.
// Every descriptor is close-on-exec and interrupted calls are retried.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace tarnel::platform {

// Errors of name resolution (getaddrinfo's EAI_ codes) as error codes.
const std::error_category& resolve_category();

// A name that resolved to no address at all.
std::error_code no_such_server();

// Whether an error of a read or write is the expiry of a time-out set with
// set_timeouts (the system reports it as "would block").
bool is_timeout(std::error_code error);

// One connected stream socket. Move-only. Reads and writes may run on two
// threads at once; shut() may be called from any thread, any number of
// times, and makes a read blocked in another thread return.
class TcpStream {
 public:
  // Resolves `host` (a name, or an IPv4 or IPv6 address without brackets)
  // and tries each address in the order given, each with `timeout`, keeping
  // the last error. The stream that connects has TCP no-delay set.
  static std::expected<TcpStream, std::error_code> connect(std::string_view host,
                                                           std::uint16_t port,
                                                           std::chrono::milliseconds timeout);

  explicit TcpStream(UniqueFd fd) : fd_(std::move(fd)) {}
  TcpStream(TcpStream&&) noexcept = default;
  TcpStream& operator=(TcpStream&&) noexcept = default;

  // Zero or absent durations mean no time-out.
  std::error_code set_timeouts(std::optional<std::chrono::milliseconds> read,
                               std::optional<std::chrono::milliseconds> write) const;
  // One direction alone: a caller that bounds every read or write by the
  // time left sets only the one it is about to use, as each setting is a
  // system call of its own.
  std::error_code set_read_timeout(std::optional<std::chrono::milliseconds> limit) const;
  std::error_code set_write_timeout(std::optional<std::chrono::milliseconds> limit) const;
  std::error_code set_no_delay() const;

  // At most `into.size()` bytes; 0 at the end of the stream.
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) const;
  std::error_code write_all(std::span<const std::uint8_t> bytes) const;
  std::error_code write_all(std::string_view bytes) const;
  // One send: how many of `bytes` went, at least one unless it fails. Each
  // send waits up to the write time-out by itself, so a caller that must
  // finish by a deadline sends piece by piece and shortens it in between.
  std::expected<std::size_t, std::error_code> write_some(std::span<const std::uint8_t> bytes) const;

  // Shuts both directions down; the descriptor stays open until dropped.
  void shut() const;
  // Sends what is buffered and then the end of the stream on the writing side.
  void shut_writing() const;
  // Ends this side, then reads and drops what the peer still sends until it
  // ends its own or `limit` passes. Closing with unread input makes the
  // system reset the connection, which throws away what was written but not
  // yet delivered, so a server that stops reading a peer ends it this way.
  void end_after_peer(std::chrono::milliseconds limit) const;

  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// A listening socket. Move-only.
class TcpListener {
 public:
  // Binds `address` (an IPv4 or IPv6 address text) and `port` (0: the
  // system picks one) and listens.
  static std::expected<TcpListener, std::error_code> bind(std::string_view address,
                                                          std::uint16_t port);

  std::uint16_t port() const { return port_; }
  std::error_code set_nonblocking(bool on) const;
  // Waits for a connection; with non-blocking set, gives the "would block"
  // error at once when none is waiting.
  std::expected<TcpStream, std::error_code> accept() const;
  // Makes a blocked accept() in another thread return with an error.
  void shut() const;

  int fd() const { return fd_.get(); }

 private:
  TcpListener(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace tarnel::platform

namespace tarnel::platform {

// Names the calling thread for debuggers and process listings (at most 15
// bytes are kept on Linux).
void name_this_thread(const char* name);

}  // namespace tarnel::platform
