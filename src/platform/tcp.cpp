/*
 * Opens, uses and ends TCP sockets over the POSIX calls, handing failures back as error codes. An
 * outgoing connection is made on a non-blocking socket so that poll can bound the wait, then
 * switched to blocking, because reads and writes rely on the socket's own time-outs. Both ways of
 * connecting share connect_one; one feeds it the resolver's list, the other a single ready
 * address. A listener is bound from address text, and the sockets it accepts become the same kind
 * of stream.
 */
#include "platform/tcp.h"
#include "platform/tcp_address.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/os_error.h"

namespace tarnel::platform {
namespace {

// Code 0 is not an EAI_ code here but stands for a name without addresses, so message answers it
// before asking gai_strerror.
class ResolveCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "resolve"; }
  std::string message(int code) const override {
    if (code == 0) return "no such server";
    return ::gai_strerror(code);
  }
};

struct AddrInfoFree {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// A zero timeval is how the socket options say "wait for ever", so an absent, zero or negative
// limit gives one. 1500 ms becomes 1 s and 500000 us.
timeval to_timeval(std::optional<std::chrono::milliseconds> limit) {
  timeval tv{};
  if (!limit || limit->count() <= 0) return tv;
  tv.tv_sec = static_cast<time_t>(limit->count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit->count() % 1000) * 1000);
  return tv;
}

// Reads the flags first and changes just the one bit, so the descriptor's other status flags are
// kept.
std::error_code set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return last_error();
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0 ? std::error_code() : last_error();
}

// Waits for a non-blocking connect to finish within `timeout`.
std::error_code finish_connect(int fd, std::chrono::milliseconds timeout) {
  // A fixed deadline keeps interruptions from stretching the wait: after EINTR, poll starts again
  // with only the time still left.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::make_error_code(std::errc::timed_out);
    pollfd waiting{fd, POLLOUT, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return last_error();
    if (ready == 0) return std::make_error_code(std::errc::timed_out);
    // A socket also turns writable when its connect has failed, so poll alone proves nothing;
    // SO_ERROR holds the outcome, 0 meaning connected.
    int failure = 0;
    socklen_t len = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &len) != 0) return last_error();
    return failure == 0 ? std::error_code() : std::error_code(failure, std::system_category());
  }
}

std::expected<UniqueFd, std::error_code> connect_one(const addrinfo& address,
                                                     std::chrono::milliseconds timeout) {
  UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                       address.ai_protocol));
  if (!fd.valid()) return std::unexpected(last_error());
  if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0) {
    // An interrupted connect carries on in the background just as one in progress does, so both
    // are waited for rather than called again.
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(last_error());
    if (auto failed = finish_connect(fd.get(), timeout)) return std::unexpected(failed);
  }
  if (auto failed = set_blocking(fd.get(), true)) return std::unexpected(failed);
  return fd;
}

}  // namespace

const std::error_category& resolve_category() {
  static const ResolveCategory category;
  return category;
}

// The value is 0, so this code tests false as a bool. It tells of a failure by being inside
// std::unexpected, and callers must look at the expected, not at the code.
std::error_code no_such_server() { return {0, resolve_category()}; }

// An expired read or write time-out shows up as EAGAIN, while finish_connect gives timed_out; both
// count. A non-blocking accept with nothing waiting also tests true.
bool is_timeout(std::error_code error) {
  return error == std::errc::resource_unavailable_try_again ||
         error == std::errc::operation_would_block || error == std::errc::timed_out;
}

std::expected<TcpStream, std::error_code> TcpStream::connect(std::string_view host,
                                                             std::uint16_t port,
                                                             std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string host_text(host);
  std::string port_text = std::to_string(port);
  int resolved = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &found);
  // Owns the whole list until return, since connect_one works on pointers into it. A failed lookup
  // leaves `found` null, and unique_ptr then frees nothing.
  std::unique_ptr<addrinfo, AddrInfoFree> owned(found);
  if (resolved == EAI_NONAME || (resolved == 0 && found == nullptr)) {
    return std::unexpected(no_such_server());
  }
  // EAI_SYSTEM means the cause is in errno, so it is read from there rather than reported as a
  // resolver code.
  if (resolved == EAI_SYSTEM) return std::unexpected(last_error());
  if (resolved != 0) return std::unexpected(std::error_code(resolved, resolve_category()));

  std::error_code last = no_such_server();
  // Each address gets the full `timeout`: three that do not answer, at 5 s each, take about 15 s
  // on top of the lookup.
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    auto fd = connect_one(*at, timeout);
    if (!fd) {
      last = fd.error();
      continue;
    }
    TcpStream stream(std::move(*fd));
    if (auto failed = stream.set_no_delay()) return std::unexpected(failed);
    return stream;
  }
  return std::unexpected(last);
}

// Skips the resolver by building a one-entry addrinfo that borrows `address` for the call. The
// const_cast is only for addrinfo's field type; connect reads the address. No-delay is left for
// the caller to set.
std::expected<TcpStream, std::error_code> connect_to(const SocketAddress& address,
                                                    std::chrono::milliseconds timeout) {
  addrinfo one{};
  one.ai_family = address.raw()->sa_family;
  one.ai_socktype = SOCK_STREAM;
  one.ai_addr = const_cast<sockaddr*>(address.raw());
  one.ai_addrlen = address.length();
  auto fd = connect_one(one, timeout);
  if (!fd) return std::unexpected(fd.error());
  return TcpStream(std::move(*fd));
}

// Stops at the first failure, so the write limit stays as it was when the read limit cannot be
// set.
std::error_code TcpStream::set_timeouts(std::optional<std::chrono::milliseconds> read,
                                        std::optional<std::chrono::milliseconds> write) const {
  if (auto failed = set_read_timeout(read)) return failed;
  return set_write_timeout(write);
}

std::error_code TcpStream::set_read_timeout(std::optional<std::chrono::milliseconds> limit) const {
  timeval t = to_timeval(limit);
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0) return last_error();
  return {};
}

std::error_code TcpStream::set_write_timeout(std::optional<std::chrono::milliseconds> limit) const {
  timeval t = to_timeval(limit);
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t) != 0) return last_error();
  return {};
}

std::error_code TcpStream::set_no_delay() const {
  int on = 1;
  if (::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return last_error();
  return {};
}

std::expected<std::size_t, std::error_code> TcpStream::read(std::span<std::uint8_t> into) const {
  for (;;) {
    ssize_t got = ::recv(fd_.get(), into.data(), into.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    return std::unexpected(last_error());
  }
}

std::expected<std::size_t, std::error_code> TcpStream::write_some(
    std::span<const std::uint8_t> bytes) const {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process.
    ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EINTR) continue;
    return std::unexpected(last_error());
  }
}

// The write time-out applies to each send, not to the whole. On an error, part of `bytes` may
// already have gone, and how much is not told.
std::error_code TcpStream::write_all(std::span<const std::uint8_t> bytes) const {
  while (!bytes.empty()) {
    auto sent = write_some(bytes);
    if (!sent) return sent.error();
    bytes = bytes.subspan(*sent);
  }
  return {};
}

std::error_code TcpStream::write_all(std::string_view bytes) const {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void TcpStream::shut() const { ::shutdown(fd_.get(), SHUT_RDWR); }

void TcpStream::shut_writing() const { ::shutdown(fd_.get(), SHUT_WR); }

void TcpStream::end_after_peer(std::chrono::milliseconds limit) const {
  shut_writing();
  const auto until = std::chrono::steady_clock::now() + limit;
  std::uint8_t dropped[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The limit shrinks before every read, so a peer that keeps trickling bytes cannot hold this
    // past `limit`. Leaving at 0 is needed because a read time-out of 0 would mean none at all.
    // The stream's earlier read time-out is not put back.
    if (left.count() <= 0 || set_read_timeout(left)) return;
    auto got = read(dropped);
    if (!got || *got == 0) return;
  }
}

// The text is tried as IPv4, then as IPv6; names are not resolved and give invalid_argument.
std::expected<TcpListener, std::error_code> TcpListener::bind(std::string_view address,
                                                              std::uint16_t port) {
  std::string text(address);
  sockaddr_storage storage{};
  socklen_t len = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(last_error());
  // Lets a restarted server bind its port again while old connections on it are still in
  // TIME_WAIT.
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), len) != 0) {
    return std::unexpected(last_error());
  }
  if (::listen(fd.get(), 128) != 0) return std::unexpected(last_error());
  // The port is asked back from the system, since for port 0 only the system knows which it chose.
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    return std::unexpected(last_error());
  }
  std::uint16_t bound_port = family == AF_INET
                                 ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                 : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return TcpListener(std::move(fd), bound_port);
}

std::expected<TcpListener, std::error_code> bind_to(const SocketAddress& address) {
  if (address.is_v4()) return TcpListener::bind(ipv4_text(address.ipv4()), address.port());
  std::string text = address.to_string();
  // Takes off the brackets that to_string adds, as bind wants bare text: in "[::1]:80" the "]" is
  // at 4, so 3 characters from 1 give "::1".
  return TcpListener::bind(text.substr(1, text.rfind(']') - 1), address.port());
}

std::expected<SocketAddress, std::error_code> local_address(const TcpListener& listener) {
  return bound_address(listener.fd());
}

std::error_code TcpListener::set_nonblocking(bool on) const { return set_blocking(fd_.get(), !on); }

std::expected<TcpStream, std::error_code> TcpListener::accept() const {
  for (;;) {
    int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // The stream takes the descriptor before anything can fail, so an early return closes it.
      TcpStream stream{UniqueFd(fd)};
      // An accepted socket inherits nothing of the listener's blocking mode
      // on Linux, but may elsewhere.
      if (auto failed = set_blocking(fd, true)) return std::unexpected(failed);
      return stream;
    }
    // ECONNABORTED means a waiting peer left before it was accepted; that is no fault of the
    // listener, so the next one is taken.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return std::unexpected(last_error());
  }
}

void TcpListener::shut() const { ::shutdown(fd_.get(), SHUT_RDWR); }

}  // namespace tarnel::platform

#include <pthread.h>

namespace tarnel::platform {

// macOS can name only the calling thread and so takes no thread argument.
void name_this_thread(const char* name) {
#if defined(__APPLE__)
  ::pthread_setname_np(name);
#else
  ::pthread_setname_np(::pthread_self(), name);
#endif
}

}  // namespace tarnel::platform
