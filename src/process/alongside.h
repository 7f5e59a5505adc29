#pragma once
// Alongside: a piece of work, typically one that waits for a child, begun on
// a thread of its own and taken when its result is needed, so that several
// children that do not depend on each other run side by side instead of one
// after another. When no thread can be started the work runs when it is
// taken, on the taker's thread: slower, never wrong.
//
// The work must not throw and must not touch what the caller changes before
// taking it. Dropping an Alongside that was never taken waits for its work
// to end and discards the result. Move-only; taken once, from one thread.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnel::process {

template <typename T>
class Alongside {
 public:
  explicit Alongside(std::function<T()> work) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
    result_ = task->get_future();
    try {
      thread_ = std::thread([task] { (*task)(); });
    } catch (const std::system_error&) {
      unstarted_ = std::move(task);
    }
  }

  Alongside(Alongside&&) noexcept = default;
  Alongside& operator=(Alongside&&) = delete;
  Alongside(const Alongside&) = delete;
  Alongside& operator=(const Alongside&) = delete;
  ~Alongside() {
    if (thread_.joinable()) thread_.join();
  }

  T take() {
    if (thread_.joinable()) {
      thread_.join();
    } else if (unstarted_) {
      (*unstarted_)();
      unstarted_.reset();
    }
    return result_.get();
  }

 private:
  std::future<T> result_;
  std::shared_ptr<std::packaged_task<T()>> unstarted_;  // when no thread could start
  std::thread thread_;
};

}  // namespace tarnel::process
