#include "ddc/serving_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>

namespace tarnel::ddc {
namespace {

using Clock = std::chrono::steady_clock;

// How often a thread looks up from the set: the stop flag and quiet
// connections are seen within this.
constexpr int kLookUpMs = 200;
constexpr std::int64_t kSweepEveryNs = 1'000'000'000;

// Set on a thread of the pool when it leaves the pool for the connection
// it serves.
thread_local bool left_pool = false;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

struct ServingPool::Connection {
  Connection(platform::TcpStream s, std::function<void()> c, std::uint64_t i, std::size_t in)
      : stream(std::move(s)), wire(stream), reader(wire), closed(std::move(c)), id(i), set(in) {}
  ~Connection() {
    stream.shut();
    if (closed) closed();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  platform::TcpStream stream;
  http::TcpWire wire;
  http::WireReader reader;
  std::function<void()> closed;
  const std::uint64_t id;
  const std::size_t set;
  bool owner_checked = false;
  std::atomic<State> state{State::Serving};
  std::atomic<std::int64_t> waiting_since{0};
};

ServingPool::ServingPool(std::vector<platform::UniqueFd> sets, Serve serve, Handler refuse_stranger,
                         std::shared_ptr<std::atomic<bool>> stop)
    : sets_(std::move(sets)),
      serve_(std::move(serve)),
      refuse_stranger_(std::move(refuse_stranger)),
      stop_(std::move(stop)),
      threads_(sets_.size(), 0) {}

std::shared_ptr<ServingPool> ServingPool::start(Serve serve, Handler refuse_stranger,
                                                std::shared_ptr<std::atomic<bool>> stop, std::size_t threads) {
  std::vector<platform::UniqueFd> sets(std::max<std::size_t>(1, threads / kThreadsASet));
  for (platform::UniqueFd& set : sets) {
    set.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!set.valid()) return nullptr;
  }
  std::shared_ptr<ServingPool> pool(
      new ServingPool(std::move(sets), std::move(serve), std::move(refuse_stranger), std::move(stop)));
  for (std::size_t set = 0; set < pool->sets_.size(); ++set) {
    for (std::size_t i = 0; i < kThreadsASet; ++i) (void)pool->start_thread(set);
    std::lock_guard lock(pool->threads_mutex_);
    if (pool->threads_[set] == 0) return nullptr;
  }
  return pool;
}

bool ServingPool::start_thread(std::size_t set) {
  {
    std::lock_guard lock(threads_mutex_);
    ++threads_[set];
  }
  try {
    std::thread([pool = shared_from_this(), set] { pool->work(set); }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(threads_mutex_);
    --threads_[set];
    return false;
  }
}

void ServingPool::adopt(platform::TcpStream stream, std::function<void()> closed) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(connections_mutex_);
    const std::uint64_t id = next_id_++;
    connection = std::make_shared<Connection>(std::move(stream), std::move(closed), id, id % sets_.size());
    connections_.emplace(connection->id, connection);
  }
  // Each leaving thread is replaced, so that the pool keeps its threads
  // for the connections that are ready.
  connection->waiting_since.store(now_ns());
  connection->state.store(State::Waiting);
  // A new connection is writable at once: a thread takes it up straight
  // away and checks whose program it is before anything is read.
  epoll_event event{};
  event.events = EPOLLOUT | EPOLLONESHOT;
  event.data.u64 = connection->id;
  if (::epoll_ctl(sets_[connection->set].get(), EPOLL_CTL_ADD, connection->stream.fd(), &event) != 0) {
    if (auto claimed = claim(connection->id)) end(claimed);
  }
}

std::shared_ptr<ServingPool::Connection> ServingPool::claim(std::uint64_t id) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(connections_mutex_);
    auto found = connections_.find(id);
    if (found == connections_.end()) return nullptr;
    connection = found->second;
  }
  State waiting = State::Waiting;
  if (!connection->state.compare_exchange_strong(waiting, State::Serving)) return nullptr;
  return connection;
}

void ServingPool::end(const std::shared_ptr<Connection>& connection) {
  connection->state.store(State::Ending);
  (void)::epoll_ctl(sets_[connection->set].get(), EPOLL_CTL_DEL, connection->stream.fd(), nullptr);
  std::lock_guard lock(connections_mutex_);
  connections_.erase(connection->id);
}

void ServingPool::wait_again(const std::shared_ptr<Connection>& connection) {
  connection->waiting_since.store(now_ns());
  connection->state.store(State::Waiting);
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = connection->id;
  if (::epoll_ctl(sets_[connection->set].get(), EPOLL_CTL_MOD, connection->stream.fd(), &event) != 0) {
    if (auto claimed = claim(connection->id)) end(claimed);
  }
}

void ServingPool::serve_ready(const std::shared_ptr<Connection>& connection) {
  if (!connection->owner_checked) {
    connection->owner_checked = true;
    if (!from_own_user(connection->stream)) {
      refuse_stranger_(connection->stream);
      end(connection);
      return;
    }
    const int flags = ::fcntl(connection->stream.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(connection->stream.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
      end(connection);
      return;
    }
    connection->wire.share_thread(leaving(connection->set));
  }
  auto came = connection->reader.input_now();
  if (!came || (*came && !**came) || stop_->load()) {
    end(connection);
    return;
  }
  if (!*came) {
    wait_again(connection);
    return;
  }
  auto served = serve_(connection->reader);
  if (!served || *served == http::Served::Closed || stop_->load()) {
    end(connection);
    return;
  }
  // Serving from the pool again: the next waits are announced once more.
  if (connection->wire.left_thread()) connection->wire.share_thread(leaving(connection->set));
  wait_again(connection);
}

std::function<void()> ServingPool::leaving(std::size_t set) {
  return [this, set] {
    left_pool = true;
    {
      std::lock_guard lock(threads_mutex_);
      --threads_[set];
    }
    (void)start_thread(set);
  };
}

bool ServingPool::come_back(std::size_t set) {
  std::lock_guard lock(threads_mutex_);
  if (threads_[set] >= kThreadsASet || stop_->load()) return false;
  ++threads_[set];
  return true;
}

void ServingPool::sweep(bool all) {
  const std::int64_t now = now_ns();
  const std::int64_t quiet_for = std::chrono::duration_cast<std::chrono::nanoseconds>(http::kIdle).count();
  std::vector<std::uint64_t> quiet;
  {
    std::lock_guard lock(connections_mutex_);
    for (const auto& [id, connection] : connections_) {
      if (connection->state.load() != State::Waiting) continue;
      if (all || now - connection->waiting_since.load() >= quiet_for) quiet.push_back(id);
    }
  }
  for (std::uint64_t id : quiet) {
    if (auto connection = claim(id)) end(connection);
  }
}

void ServingPool::work(std::size_t set) {
  for (;;) {
    epoll_event event{};
    const int got = ::epoll_wait(sets_[set].get(), &event, 1, kLookUpMs);
    if (stop_->load()) {
      sweep(true);
      std::lock_guard lock(threads_mutex_);
      --threads_[set];
      return;
    }
    const std::int64_t now = now_ns();
    std::int64_t last = last_sweep_.load();
    if (now - last >= kSweepEveryNs && last_sweep_.compare_exchange_strong(last, now)) sweep(false);
    if (got != 1) continue;
    auto connection = claim(event.data.u64);
    if (!connection) continue;
    left_pool = false;
    serve_ready(connection);
    connection.reset();
    // A thread that left the pool for a connection comes back only while
    // the pool lacks one; otherwise it ends, its place taken.
    if (left_pool && !come_back(set)) return;
  }
}

}  // namespace tarnel::ddc
