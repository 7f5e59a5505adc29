#include "ddc/serving_pool.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>

namespace tarnel::ddc {
namespace {

using Clock = std::chrono::steady_clock;

// How often a thread looks up from the set: the stop flag and quiet
// connections are seen within this.
constexpr int kLookUpMs = 200;
constexpr std::int64_t kSweepEveryNs = 1'000'000'000;
// Connections taken from one wait: under load several are ready at once,
// and each more asks one system call less.
constexpr int kReadyAWait = 64;
// The load average moves over seconds: looked at no more often than this,
// it costs a burst of new connections nothing.
constexpr std::int64_t kLoadSeenForNs = 1'000'000'000;

// Set on a thread of the pool when it leaves the pool for the connection
// it serves.
thread_local bool left_pool = false;
// What the thread took from its last wait and has not served yet.
thread_local std::span<const epoll_event> not_served;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A client gone in the middle of a reply raises SIGPIPE on the thread that
// writes to it; files go out with sendfile, which cannot be told not to.
// The pool's threads hold the signal back for good, which spares each
// answer the calls that would hold it back around one send.
void hold_back_broken_pipe() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
}

// Edge-triggered: the set tells of input once as it comes, and does not
// look at every connection it told of again at the next wait. So a
// connection is read until a read comes short, and whatever a wait told of
// reaches some serving thread.
constexpr std::uint32_t kInput = EPOLLIN | EPOLLRDHUP | EPOLLET;
constexpr std::uint32_t kNew = EPOLLOUT | EPOLLET;

}  // namespace

struct ServingPool::Connection {
  Connection(platform::TcpStream s, std::function<void()> c, std::uint64_t i, std::size_t in)
      : stream(std::move(s)), wire(stream), reader(wire), closed(std::move(c)), id(i), set(in) {}
  ~Connection() { close(); }
  // Ends the connection for its client and its listener at once, though its
  // memory may be freed later.
  void close() {
    if (!open) return;
    open = false;
    stream.shut();
    { platform::TcpStream gone(std::move(stream)); }
    // Let go of at once: what it holds (the listener) may hold the pool.
    std::function<void()> told = std::move(closed);
    closed = nullptr;
    if (told) told();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  platform::TcpStream stream;
  http::TcpWire wire;
  http::WireReader reader;
  std::function<void()> closed;
  const std::uint64_t id;
  // Changed only by its serving thread, before it waits in the new set.
  std::size_t set;
  bool open = true;
  bool owner_checked = false;
  // Whether the set watches it for input; only its serving thread changes it.
  bool listening = false;
  std::atomic<State> state{State::Serving};
  std::atomic<std::int64_t> waiting_since{0};
};

ServingPool::ServingPool(std::vector<std::unique_ptr<Set>> sets, Serve serve, Handler refuse_stranger,
                         std::shared_ptr<std::atomic<bool>> stop, std::optional<Narrowing> narrowing)
    : sets_(std::move(sets)),
      serve_(std::move(serve)),
      refuse_stranger_(std::move(refuse_stranger)),
      stop_(std::move(stop)),
      threads_(sets_.size(), 0),
      narrowing_(std::move(narrowing)),
      load_seen_at_(now_ns() - kLoadSeenForNs) {}

std::optional<double> ServingPool::machine_load() {
  double load = 0;
  if (::getloadavg(&load, 1) != 1) return std::nullopt;
  return load;
}

std::shared_ptr<ServingPool> ServingPool::start(Serve serve, Handler refuse_stranger,
                                                std::shared_ptr<std::atomic<bool>> stop, std::size_t threads,
                                                std::optional<Narrowing> narrowing) {
  std::vector<std::unique_ptr<Set>> sets;
  for (std::size_t i = 0; i < std::max<std::size_t>(1, threads / kThreadsASet); ++i) {
    auto set = std::make_unique<Set>();
    set->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!set->epoll.valid()) return nullptr;
    sets.push_back(std::move(set));
  }
  std::shared_ptr<ServingPool> pool(new ServingPool(std::move(sets), std::move(serve), std::move(refuse_stranger),
                                                    std::move(stop), std::move(narrowing)));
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

std::size_t ServingPool::sets_taking() {
  if (!narrowing_ || narrowing_->sets >= sets_.size()) return sets_.size();
  const std::int64_t now = now_ns();
  std::int64_t seen = load_seen_at_.load();
  if (now - seen >= kLoadSeenForNs && load_seen_at_.compare_exchange_strong(seen, now)) {
    const std::optional<double> load = narrowing_->load();
    // Unknown, the computer is taken for busy: every set takes connections.
    narrowed_.store(load && *load < narrowing_->quiet_below);
  }
  return narrowed_.load() ? std::max<std::size_t>(1, narrowing_->sets) : sets_.size();
}

void ServingPool::adopt(platform::TcpStream stream, std::function<void()> closed) {
  const std::uint64_t id = next_id_.fetch_add(1);
  const std::size_t in = id % sets_taking();
  auto owned = std::make_unique<Connection>(std::move(stream), std::move(closed), id, in);
  Connection& connection = *owned;
  connection.waiting_since.store(now_ns());
  {
    std::lock_guard lock(sets_[in]->mutex);
    sets_[in]->connections.emplace(id, std::move(owned));
  }
  // A new connection is writable at once: the set's thread takes it up
  // straight away and checks whose program it is before anything is read.
  hand_to_set(connection, kNew);
}

void ServingPool::hand_to_set(Connection& connection, std::uint32_t events) {
  bool added = false;
  {
    // Under the set's lock, which a sweep takes to claim what waits: the
    // connection may then be claimed only by the set's thread, once told of.
    std::lock_guard lock(sets_[connection.set]->mutex);
    connection.state.store(State::Waiting);
    epoll_event event{};
    event.events = events;
    event.data.ptr = &connection;
    added = ::epoll_ctl(sets_[connection.set]->epoll.get(), EPOLL_CTL_ADD, connection.stream.fd(), &event) == 0;
    // Told of nothing, none but this could claim it.
    if (!added) (void)claim(connection);
  }
  if (!added) end(connection);
}

bool ServingPool::claim(Connection& connection) {
  State waiting = State::Waiting;
  return connection.state.compare_exchange_strong(waiting, State::Serving);
}

void ServingPool::end(Connection& connection) {
  connection.state.store(State::Ending);
  Set& in = *sets_[connection.set];
  (void)::epoll_ctl(in.epoll.get(), EPOLL_CTL_DEL, connection.stream.fd(), nullptr);
  connection.close();
  std::lock_guard lock(in.mutex);
  auto found = in.connections.find(connection.id);
  if (found == in.connections.end()) return;
  in.ended.push_back(std::move(found->second));
  in.connections.erase(found);
}

void ServingPool::free_ended(std::size_t set) {
  std::vector<std::unique_ptr<Connection>> ended;
  {
    std::lock_guard lock(sets_[set]->mutex);
    if (sets_[set]->ended.empty()) return;
    ended.swap(sets_[set]->ended);
  }
}

void ServingPool::wait_again(Connection& connection) {
  // Still in its set, it waits there as it is; back from a thread that left
  // the pool with it, it goes in again, and is the set's from then on.
  const bool add = !connection.listening;
  connection.listening = true;
  connection.waiting_since.store(now_ns());
  if (add) {
    hand_to_set(connection, kInput);
    return;
  }
  connection.state.store(State::Waiting);
}

void ServingPool::serve_ready(Connection& connection) {
  if (!connection.owner_checked) {
    connection.owner_checked = true;
    if (!from_own_user(connection.stream)) {
      refuse_stranger_(connection.stream);
      end(connection);
      return;
    }
    const int flags = ::fcntl(connection.stream.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(connection.stream.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
      end(connection);
      return;
    }
    epoll_event event{};
    event.events = kInput;
    event.data.ptr = &connection;
    if (::epoll_ctl(sets_[connection.set]->epoll.get(), EPOLL_CTL_MOD, connection.stream.fd(), &event) != 0) {
      end(connection);
      return;
    }
    connection.listening = true;
    connection.wire.share_thread(leaving(connection));
  }
  const std::uint64_t received_before = connection.reader.received();
  // Told of once: read until nothing is left, pipelined requests answered
  // as they come.
  for (;;) {
    auto came = connection.reader.input_now();
    if (!came || (*came && !**came) || stop_->load()) {
      end(connection);
      return;
    }
    if (!*came) break;
    auto served = serve_(connection.reader);
    if (!served || *served == http::Served::Closed || stop_->load()) {
      end(connection);
      return;
    }
    if (connection.reader.emptied()) break;
  }
  // Serving from the pool again: the next waits are announced once more.
  if (connection.wire.left_thread()) connection.wire.share_thread(leaving(connection));
  if (narrowing_ && connection.reader.received() - received_before >= narrowing_->heavy_input) move_home(connection);
  wait_again(connection);
}

void ServingPool::move_home(Connection& connection) {
  // Where adopting would have put it had the pool not been narrowed.
  const std::size_t home = connection.id % sets_.size();
  if (connection.set == home) return;
  Set& from = *sets_[connection.set];
  // Out of the old set before it is in the new one: only one set's thread
  // is ever told of it.
  if (connection.listening) {
    (void)::epoll_ctl(from.epoll.get(), EPOLL_CTL_DEL, connection.stream.fd(), nullptr);
    connection.listening = false;
  }
  std::unique_ptr<Connection> owned;
  {
    std::lock_guard lock(from.mutex);
    auto found = from.connections.find(connection.id);
    if (found == from.connections.end()) return;
    owned = std::move(found->second);
    from.connections.erase(found);
  }
  connection.set = home;
  std::lock_guard lock(sets_[home]->mutex);
  sets_[home]->connections.emplace(connection.id, std::move(owned));
}

std::function<void()> ServingPool::leaving(Connection& connection) {
  // The connection holds its wire, which holds this: it outlives every call.
  return [this, c = &connection] {
    left_pool = true;
    // Out of its set first, so that the thread taking this one's place
    // never serves it meanwhile.
    (void)::epoll_ctl(sets_[c->set]->epoll.get(), EPOLL_CTL_DEL, c->stream.fd(), nullptr);
    c->listening = false;
    tell_again(c->set);
    {
      std::lock_guard lock(threads_mutex_);
      --threads_[c->set];
    }
    (void)start_thread(c->set);
  };
}

void ServingPool::tell_again(std::size_t set) {
  // Before the thread taking this one's place starts, so that these are
  // all still there (only a set's serving thread frees what ended); under
  // the set's lock, so that none that waits is ended meanwhile, as its fd
  // could then name another connection.
  std::lock_guard lock(sets_[set]->mutex);
  for (const epoll_event& told : not_served) {
    auto& connection = *static_cast<Connection*>(told.data.ptr);
    if (connection.state.load() != State::Waiting) continue;
    epoll_event event = told;
    event.events = connection.owner_checked ? kInput : kNew;
    // Changing what is watched looks at the connection again, and tells
    // of it once more when it is still ready.
    (void)::epoll_ctl(sets_[set]->epoll.get(), EPOLL_CTL_MOD, connection.stream.fd(), &event);
  }
  not_served = {};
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
  for (std::size_t set = 0; set < sets_.size(); ++set) {
    // Claimed while listed, so that none is freed before it is ended here.
    std::vector<Connection*> quiet;
    {
      std::lock_guard lock(sets_[set]->mutex);
      for (const auto& [id, connection] : sets_[set]->connections) {
        if (connection->state.load() != State::Waiting) continue;
        if (!all && now - connection->waiting_since.load() < quiet_for) continue;
        if (claim(*connection)) quiet.push_back(connection.get());
      }
    }
    for (Connection* connection : quiet) end(*connection);
  }
}

void ServingPool::work(std::size_t set) {
  hold_back_broken_pipe();
  epoll_event ready[kReadyAWait];
  for (;;) {
    // Nothing this thread took from the last wait is in its hands any more.
    free_ended(set);
    const int got = ::epoll_wait(sets_[set]->epoll.get(), ready, kReadyAWait, kLookUpMs);
    if (stop_->load()) {
      sweep(true);
      free_ended(set);
      std::lock_guard lock(threads_mutex_);
      --threads_[set];
      return;
    }
    const std::int64_t now = now_ns();
    std::int64_t last = last_sweep_.load();
    if (now - last >= kSweepEveryNs && last_sweep_.compare_exchange_strong(last, now)) sweep(false);
    for (int i = 0; i < got; ++i) {
      auto& connection = *static_cast<Connection*>(ready[i].data.ptr);
      if (!claim(connection)) continue;
      left_pool = false;
      not_served = std::span<const epoll_event>(ready + i + 1, static_cast<std::size_t>(got - i - 1));
      serve_ready(connection);
      not_served = {};
      if (!left_pool) continue;
      // A thread that left the pool for a connection comes back only while
      // the pool lacks one; otherwise it ends, its place taken. The rest of
      // what it took stays ready in the set for the thread that serves it.
      if (!come_back(set)) return;
      break;
    }
  }
}

}  // namespace tarnel::ddc
