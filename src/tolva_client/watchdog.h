#pragma once
// A deadline for an exchange that can only be ended from outside: reads that
// block in a caller's connection, which only its shut operation ends. Once
// armed, the watchdog runs its expiry once, on a thread of its own, if the
// deadline passes before it is disarmed.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarnel::tolva_client {

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  Watchdog() = default;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { disarm(); }

  // Starts the watch, once; the error when its thread cannot be started.
  std::error_code arm(Clock::time_point deadline, std::function<void()> expire);
  // Ends the watch and waits for its thread: true when the expiry ran.
  bool disarm();

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool disarmed_ = false;
  bool expired_ = false;
  std::thread thread_;
};

}  // namespace tarnel::tolva_client
