#include "process/worker_pool.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnel::process {
namespace {

using namespace std::chrono_literals;

// Long enough to span the pauses between one look and the next.
constexpr auto kWaitForMore = 2s;

struct Pool {
  std::mutex lock;
  std::condition_variable more;
  std::deque<std::function<void()>> handed;  // to waiting workers, not yet taken
  std::size_t waiting = 0;
};

// Never destroyed: workers may still wait on it while the program exits.
Pool& pool() {
  static Pool* const workers = new Pool;
  return *workers;
}

void serve(std::function<void()> work) {
  Pool& workers = pool();
  for (;;) {
    work();
    // What the work held goes before the worker waits, not with the next.
    work = nullptr;
    std::unique_lock lock(workers.lock);
    ++workers.waiting;
    const bool given = workers.more.wait_for(lock, kWaitForMore, [&] { return !workers.handed.empty(); });
    --workers.waiting;
    if (!given) return;
    work = std::move(workers.handed.front());
    workers.handed.pop_front();
  }
}

}  // namespace

bool run_on_worker(std::function<void()> work) {
  Pool& workers = pool();
  {
    std::scoped_lock lock(workers.lock);
    // Each piece handed over has a waiting worker of its own.
    if (workers.waiting > workers.handed.size()) {
      workers.handed.push_back(std::move(work));
      workers.more.notify_one();
      return true;
    }
  }
  try {
    std::thread(serve, std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tarnel::process
