/*
 * Runs a callback on a thread of its own when a deadline passes, unless disarm comes first; lock_
 * guards the two flags that settle which happened.
 */
#include "tolva_client/watchdog.h"

namespace tarnel::tolva_client {

std::error_code Watchdog::arm(Clock::time_point deadline, std::function<void()> expire) {
  try {
    thread_ = std::thread([this, deadline, expire = std::move(expire)] {
      std::unique_lock hold(lock_);
      if (wake_.wait_until(hold, deadline, [this] { return disarmed_; })) return;
      expired_ = true;
      // Released before the callback, which would otherwise run with lock_ held.
      hold.unlock();
      expire();
    });
  } catch (const std::system_error& failure) {
    return failure.code();
  }
  return {};
}

bool Watchdog::disarm() {
  {
    std::lock_guard hold(lock_);
    disarmed_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard hold(lock_);
  return expired_;
}

}  // namespace tarnel::tolva_client
