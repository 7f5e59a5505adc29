#pragma once
// ServingPool: a few threads serving the HTTP listener's connections. A
// connection between requests waits in an epoll set instead of holding a
// thread of its own, and the thread that finds it ready answers what it
// sent. Each set has two threads of its own: threads sharing one set
// queue on its lock. Whatever has to wait in the middle of a request (a head or body
// that has not all come, a reply the client does not take) keeps its
// thread, which leaves the pool for it and is replaced: a slow client holds
// one thread, as before, and never the pool's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ddc/http/serve.h"
#include "ddc/listener.h"
#include "platform/tcp.h"
#include "platform/unique_fd.h"

namespace tarnel::ddc {

class ServingPool : public std::enable_shared_from_this<ServingPool> {
 public:
  // Answers what is pending on a connection.
  using Serve = std::function<IoResult<http::Served>(http::WireReader&)>;

  // Nothing when the system gives no epoll set or no first thread.
  static std::shared_ptr<ServingPool> start(Serve serve, Handler refuse_stranger,
                                            std::shared_ptr<std::atomic<bool>> stop, std::size_t threads);
  static constexpr std::size_t kThreadsASet = 2;

  // Takes an accepted connection; `closed` runs once it has ended.
  void adopt(platform::TcpStream stream, std::function<void()> closed);

  ServingPool(const ServingPool&) = delete;
  ServingPool& operator=(const ServingPool&) = delete;

 private:
  struct Connection;
  enum class State : int { Waiting, Serving, Ending };

  ServingPool(std::vector<platform::UniqueFd> sets, Serve serve, Handler refuse_stranger,
              std::shared_ptr<std::atomic<bool>> stop);

  bool start_thread(std::size_t set);
  // What a connection's wire calls when its thread must leave the pool.
  std::function<void()> leaving(std::size_t set);
  void work(std::size_t set);
  // Whether the thread goes on serving its set after it left it.
  bool come_back(std::size_t set);
  void serve_ready(const std::shared_ptr<Connection>& connection);
  void wait_again(const std::shared_ptr<Connection>& connection);
  void end(const std::shared_ptr<Connection>& connection);
  std::shared_ptr<Connection> claim(std::uint64_t id);
  // Ends the connections quiet for too long, or all waiting ones once the
  // server stops.
  void sweep(bool all);

  std::vector<platform::UniqueFd> sets_;
  Serve serve_;
  Handler refuse_stranger_;
  std::shared_ptr<std::atomic<bool>> stop_;

  std::mutex threads_mutex_;
  std::vector<std::size_t> threads_;  // serving each set now

  std::mutex connections_mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections_;
  std::uint64_t next_id_ = 1;
  std::atomic<std::int64_t> last_sweep_{0};
};

}  // namespace tarnel::ddc
