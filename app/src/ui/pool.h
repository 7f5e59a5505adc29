#pragma once
// The background pool: long work (core operations, reading files) runs on
// its threads, and its result comes back to the UI thread as a value.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/ui/main_loop.h"

namespace tarnel::app::ui {

class Pool {
 public:
  Pool(MainLoop& loop, std::size_t threads);
  // Waits for the work that runs; work still queued is dropped with its
  // results.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `work` on a pool thread, then `done` with its result on the UI
  // thread.
  template <class Work, class Done>
  void spawn(Work work, Done done) {
    using Result = std::invoke_result_t<Work&>;
    enqueue([work = std::move(work), done = std::move(done), this]() mutable {
      auto result = std::make_shared<Result>(work());
      loop_.post([done = std::move(done), result]() mutable { done(std::move(*result)); });
    });
  }

  std::size_t size() const { return threads_.size(); }

 private:
  void enqueue(std::function<void()> job);
  void serve();

  MainLoop& loop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarnel::app::ui
