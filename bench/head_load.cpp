// HEAD requests at a fixed number of kept-alive connections for a fixed
// time, as wrk would send them if it could: wrk's parser waits for the body
// that a HEAD answer's Content-Length announces, so the cache server's
// benchmark times HEADs with this instead. One request in flight a
// connection; the connections are spread over a few threads, each waiting
// on its own epoll set, so that the client is not what limits the rate (one
// node thread was: it used most of a core while both servers idled).
//
//   head_load HOST PORT PATH CONNECTIONS SECONDS [THREADS]
//
// Prints the answers a second on standard output. An answer other than
// 200 ends the run with a message and exit status 1; a connection the
// server closes is opened again, as wrk does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Target {
  sockaddr_in address{};
  std::string request;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "head_load: %s\n", what.c_str());
  std::exit(1);
}

int connect_to(const Target& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die(std::string("socket: ") + std::strerror(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.address), sizeof target.address) != 0)
    die(std::string("connect: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool closes(std::string_view head) {
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    constexpr std::string_view kName = "connection:";
    if (line.size() < kName.size()) continue;
    bool named = true;
    for (std::size_t i = 0; i < kName.size(); ++i)
      named = named && std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
    if (named && line.find("close") != std::string_view::npos) return true;
  }
  return false;
}

struct Connection {
  int fd = -1;
  std::string said;
};

// One thread's share of the connections until the time is up; returns the
// answers it took.
std::uint64_t drive(const Target& target, int connections, Clock::time_point until) {
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) die(std::string("epoll_create1: ") + std::strerror(errno));
  std::vector<Connection> open(static_cast<std::size_t>(connections));
  auto start = [&](std::size_t index) {
    Connection& connection = open[index];
    connection.fd = connect_to(target);
    connection.said.clear();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = index;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, connection.fd, &event) != 0)
      die(std::string("epoll_ctl: ") + std::strerror(errno));
    if (!send_all(connection.fd, target.request)) die("the first request could not be sent");
  };
  auto restart = [&](std::size_t index) {
    ::close(open[index].fd);
    start(index);
  };
  for (std::size_t i = 0; i < open.size(); ++i) start(i);
  std::uint64_t answers = 0;
  std::vector<epoll_event> ready(open.size());
  char buffer[16384];
  while (Clock::now() < until) {
    const int count = ::epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), 100);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) die(std::string("epoll_wait: ") + std::strerror(errno));
    for (int e = 0; e < count; ++e) {
      const auto index = static_cast<std::size_t>(ready[static_cast<std::size_t>(e)].data.u64);
      Connection& connection = open[index];
      const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        restart(index);
        continue;
      }
      connection.said.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = connection.said.find("\r\n\r\n")) != std::string::npos;) {
        const std::string head = connection.said.substr(0, end);
        connection.said.erase(0, end + 4);
        if (!head.starts_with("HTTP/1.1 200")) die("answered " + head.substr(0, head.find("\r\n")));
        ++answers;
        if (closes(head)) {
          restart(index);
          break;
        }
        if (!send_all(connection.fd, target.request)) {
          restart(index);
          break;
        }
      }
    }
  }
  for (const Connection& connection : open) ::close(connection.fd);
  ::close(epoll);
  return answers;
}

int number(const char* text, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value <= 0 || value > 100000) die(std::string("not a count of ") + what + ": " + text);
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) die("usage: head_load HOST PORT PATH CONNECTIONS SECONDS [THREADS]");
  Target target;
  target.address.sin_family = AF_INET;
  target.address.sin_port = htons(static_cast<std::uint16_t>(number(argv[2], "port")));
  if (::inet_pton(AF_INET, argv[1], &target.address.sin_addr) != 1) die(std::string("not an IPv4 address: ") + argv[1]);
  target.request = std::string("HEAD ") + argv[3] + " HTTP/1.1\r\nHost: " + argv[1] + ":" + argv[2] + "\r\n\r\n";
  const int connections = number(argv[4], "connections");
  const int seconds = number(argv[5], "seconds");
  const int threads = std::min(connections, argc == 7 ? number(argv[6], "threads") : 4);

  const Clock::time_point began = Clock::now();
  const Clock::time_point until = began + std::chrono::seconds(seconds);
  std::atomic<std::uint64_t> answers{0};
  std::vector<std::thread> drivers;
  for (int t = 0; t < threads; ++t) {
    const int share = connections / threads + (t < connections % threads ? 1 : 0);
    drivers.emplace_back([&, share] { answers += drive(target, share, until); });
  }
  for (std::thread& driver : drivers) driver.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("%.1f\n", static_cast<double>(answers.load()) / elapsed);
  return 0;
}
