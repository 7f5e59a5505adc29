#pragma once
// ServingPool: a few threads serving the HTTP listener's connections. A
// connection between requests waits in an epoll set instead of holding a
// thread of its own, and the thread that finds it ready answers what it
// sent. Each set has one thread of its own, which takes every connection
// that is ready from one wait: threads sharing a set queue on its lock, and
// a connection that stays in its set from request to request costs no
// system call to wait again. Whatever has to wait in the middle of a
// request (a head or body that has not all come, a reply the client does
// not take) keeps its thread, which leaves the pool for it and is replaced:
// a slow client holds one thread, as before, and never the pool's.
//
// A thread that waits for its next request sleeps, and sleeping and waking
// cost more than a small answer: on a quiet computer, fewer threads that
// each find more ready at a wait answer sooner as well as for less. On a
// busy one a thread may wait for a core, and the connections of its set
// with it: more threads leave fewer behind each. So a pool may be narrowed
// while the computer is quiet: new connections then go to some of its sets.
// Narrowing spares only wake-ups, which a request that brings a body to hash
// and cut far outweighs: a connection that sends one is served from its
// place in the whole pool from then on, so that such requests are not held
// to the narrowed sets' few threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

  // The computer's load average over the last minute; nothing when unknown.
  using Load = std::function<std::optional<double>()>;
  static std::optional<double> machine_load();

  // When new connections go to the first `sets` only: while the load stays
  // below `quiet_below`. A connection that brings at least `heavy_input`
  // bytes between two waits leaves them for its place in the whole pool;
  // the default is more than any head may be, so only a body does.
  struct Narrowing {
    std::size_t sets = 1;
    double quiet_below = 0;
    Load load = machine_load;
    std::uint64_t heavy_input = http::kMostHeadLen + 1;
  };

  // Nothing when the system gives no epoll set or no first thread.
  static std::shared_ptr<ServingPool> start(Serve serve, Handler refuse_stranger,
                                            std::shared_ptr<std::atomic<bool>> stop, std::size_t threads,
                                            std::optional<Narrowing> narrowing = std::nullopt);
  static constexpr std::size_t kThreadsASet = 1;

  // Takes an accepted connection; `closed` runs once it has ended.
  void adopt(platform::TcpStream stream, std::function<void()> closed);

  ServingPool(const ServingPool&) = delete;
  ServingPool& operator=(const ServingPool&) = delete;

 private:
  struct Connection;
  enum class State : int { Waiting, Serving, Ending };
  // One epoll set, its thread and the connections that wait in it. A ready
  // connection is found from the set's own answer, which names it; so that
  // no answer ever names freed memory, an ended connection is closed at once
  // but freed only by the set's thread, before its next wait.
  struct Set {
    platform::UniqueFd epoll;
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::vector<std::unique_ptr<Connection>> ended;
  };

  ServingPool(std::vector<std::unique_ptr<Set>> sets, Serve serve, Handler refuse_stranger,
              std::shared_ptr<std::atomic<bool>> stop, std::optional<Narrowing> narrowing);

  // How many sets, from the first, take new connections now.
  std::size_t sets_taking();

  bool start_thread(std::size_t set);
  // What a connection's wire calls when its thread must leave the pool.
  std::function<void()> leaving(Connection& connection);
  void work(std::size_t set);
  // Whether the thread goes on serving its set after it left it.
  bool come_back(std::size_t set);
  void serve_ready(Connection& connection);
  // Moves a connection its thread serves out of a narrowed set into the set
  // it has in the whole pool; it waits there from its next wait on.
  void move_home(Connection& connection);
  void wait_again(Connection& connection);
  void end(Connection& connection);
  // Whether the caller now serves the connection: only one that waits.
  static bool claim(Connection& connection);
  // Frees what ended since the set's last wait; only its serving thread
  // calls it.
  void free_ended(std::size_t set);
  // Puts a connection this thread serves into its set to wait there; it is
  // the set's from then on, and may be gone before this returns.
  void hand_to_set(Connection& connection, std::uint32_t events);
  // Has the set tell again of what this thread took from its last wait and
  // leaves unserved as it leaves the pool.
  void tell_again(std::size_t set);
  // Ends the connections quiet for too long, or all waiting ones once the
  // server stops.
  void sweep(bool all);

  std::vector<std::unique_ptr<Set>> sets_;
  Serve serve_;
  Handler refuse_stranger_;
  std::shared_ptr<std::atomic<bool>> stop_;

  std::mutex threads_mutex_;
  std::vector<std::size_t> threads_;  // serving each set now

  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<std::int64_t> last_sweep_{0};

  std::optional<Narrowing> narrowing_;
  std::atomic<bool> narrowed_{false};
  std::atomic<std::int64_t> load_seen_at_;
};

}  // namespace tarnel::ddc
