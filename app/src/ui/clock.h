#pragma once
// Time for the UI thread: timers run as tasks on it. The clock is injected
// so that tests move time by hand instead of sleeping.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "app/ui/main_loop.h"

namespace tarnel::app::ui {

using Instant = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

// A started timer; dropping it cancels the timer if it has not fired.
class Timer {
 public:
  Timer() = default;
  explicit Timer(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~Timer() { cancel(); }
  Timer(Timer&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void cancel() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }
  // Keeps the timer running after the handle is gone.
  void detach() { cancel_ = nullptr; }

 private:
  std::function<void()> cancel_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Runs `task` on the UI thread once `delay` has passed.
  virtual Timer after(Millis delay, std::function<void()> task) = 0;
};

// Real time, its timers as GLib timeouts on the loop's context.
class SteadyClock final : public Clock {
 public:
  explicit SteadyClock(const GlibLoop& loop) : loop_(loop) {}
  Instant now() const override { return std::chrono::steady_clock::now(); }
  Timer after(Millis delay, std::function<void()> task) override;

 private:
  const GlibLoop& loop_;
};

// Time that moves only when told; due timers run in the order of their
// deadlines (then of their starting) during `advance`.
class ManualClock final : public Clock {
 public:
  Instant now() const override { return now_; }
  Timer after(Millis delay, std::function<void()> task) override;
  void advance(Millis by);
  std::size_t pending() const { return timers_->size(); }

 private:
  using Key = std::pair<Instant, std::uint64_t>;
  Instant now_{};
  std::uint64_t next_ = 0;
  std::shared_ptr<std::map<Key, std::function<void()>>> timers_ =
      std::make_shared<std::map<Key, std::function<void()>>>();
};

}  // namespace tarnel::app::ui
