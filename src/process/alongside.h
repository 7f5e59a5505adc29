#pragma once
// Alongside: a piece of work, typically one that waits for a child, begun on
// a thread of the process's workers (worker_pool.h) and taken when its
// result is needed, so that several children that do not depend on each
// other run side by side instead of one after another. When no thread can
// be started the work runs when it is taken, on the taker's thread: slower,
// never wrong.
//
// The work must not throw and must not touch what the caller changes before
// taking it; what it captured is gone by the time its result is taken.
// Dropping an Alongside that was never taken waits for its work to end and
// discards the result. Move-only; taken once, from one thread.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "process/worker_pool.h"

namespace tarnel::process {

template <typename T>
class Alongside {
 public:
  explicit Alongside(std::function<T()> work) : job_(std::make_shared<Job>(std::move(work))) {
    result_ = job_->promise.get_future();
    if (run_on_worker([job = job_] { job->run(); })) job_.reset();
  }

  Alongside(Alongside&&) noexcept = default;
  Alongside& operator=(Alongside&&) = delete;
  Alongside(const Alongside&) = delete;
  Alongside& operator=(const Alongside&) = delete;
  ~Alongside() {
    if (!job_ && result_.valid()) result_.wait();
  }

  T take() {
    if (job_) {
      job_->run();
      job_.reset();
    }
    return result_.get();
  }

 private:
  // The work, and the promise kept once it has ended and let go of what
  // it captured.
  struct Job {
    explicit Job(std::function<T()> work) : work(std::move(work)) {}
    void run() {
      if constexpr (std::is_void_v<T>) {
        work();
        work = nullptr;
        promise.set_value();
      } else {
        T value = work();
        work = nullptr;
        promise.set_value(std::move(value));
      }
    }
    std::function<T()> work;
    std::promise<T> promise;
  };

  std::future<T> result_;
  std::shared_ptr<Job> job_;  // when no thread could start it
};

}  // namespace tarnel::process
