#pragma once
// Where the window's work runs: slow work off the UI thread, its result
// back on it. The window only ever sees this seam, so tests run every job
// and every posted step by hand, in the order they choose.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "app/ui/main_loop.h"
#include "app/ui/pool.h"

namespace tarnel::app::ui {

// A job's result, applied on the UI thread.
using Apply = std::function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `job` off the UI thread; the step it gives back runs on the UI
  // thread.
  virtual void background(std::function<Apply()> job) = 0;
  // Runs `step` on the UI thread after what was posted before it. Safe from
  // any thread.
  virtual void post(std::function<void()> step) = 0;
};

// A pool's threads and the GLib loop. The pool is its own, so that a job
// still running while it ends can post through it.
class PoolExecutor final : public Executor {
 public:
  PoolExecutor(MainLoop& loop, std::size_t threads) : loop_(loop), pool_(loop, threads) {}
  void background(std::function<Apply()> job) override;
  void post(std::function<void()> step) override { loop_.post(std::move(step)); }

 private:
  MainLoop& loop_;
  Pool pool_;
};

// Nothing runs until the test says so: jobs wait in one line, posted steps
// in another.
class ManualExecutor final : public Executor {
 public:
  void background(std::function<Apply()> job) override;
  void post(std::function<void()> step) override;

  std::size_t jobs() const;
  // Runs the oldest job and applies its result at once; false when none
  // waits.
  bool run_job();
  // Runs the posted steps, also those posted meanwhile; how many ran.
  std::size_t run_posted();
  // Jobs and steps until nothing is left.
  void settle();

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<Apply()>> jobs_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace tarnel::app::ui
