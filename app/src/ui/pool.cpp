/*
 * Runs jobs from one shared queue on a fixed set of threads. The mutex guards both the queue and
 * the stop flag, and threads sleep on the condition variable until either gives them a reason to
 * wake.
 */
#include "app/ui/pool.h"

#include <pthread.h>

#include <string>

namespace tarnel::app::ui {

Pool::Pool(MainLoop& loop, std::size_t threads) : loop_(loop) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, i] {
      // Named, so a crash on one says which thread it was.
      std::string name = "tarnel-pool-" + std::to_string(i);
      // Linux allows 15 characters in a thread name; the prefix takes 12, leaving room for indexes
      // up to 999.
      pthread_setname_np(pthread_self(), name.c_str());
      serve();
    });
  }
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  // Joining waits for jobs already taken, which still use this pool's members.
  for (auto& thread : threads_) thread.join();
}

void Pool::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Pool::serve() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock, so other threads can take jobs meanwhile and this one may enqueue
    // more.
    job();
  }
}

}  // namespace tarnel::app::ui
