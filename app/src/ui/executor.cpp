/*
 * Carries jobs off the UI thread and their results back, either over a pool and its loop or
 * through two queues that the caller drains by hand. By hand, a job waits in one queue until it is
 * run, then the posted steps are drained, and only then is its result applied.
 */
#include "app/ui/executor.h"

namespace tarnel::app::ui {

void PoolExecutor::background(std::function<Apply()> job) {
  pool_.spawn(std::move(job), [](Apply apply) {
    // A job may give back an empty step; calling an empty std::function would throw.
    if (apply) apply();
  });
}

void ManualExecutor::background(std::function<Apply()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
}

void ManualExecutor::post(std::function<void()> step) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(step));
}

std::size_t ManualExecutor::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

bool ManualExecutor::run_job() {
  std::function<Apply()> job;
  {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return false;
    // Only the queue is touched under the lock, so the job itself can call `post` or `background`
    // without deadlocking.
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  // What the job posted while it ran comes before its result, as on the
  // loop, where the result is posted last.
  Apply apply = job();
  run_posted();
  if (apply) apply();
  return true;
}

std::size_t ManualExecutor::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> step;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      step = std::move(posted_.front());
      posted_.pop_front();
    }
    step();
    ++ran;
  }
}

void ManualExecutor::settle() {
  while (run_posted() > 0 || run_job()) {
  }
}

}  // namespace tarnel::app::ui
