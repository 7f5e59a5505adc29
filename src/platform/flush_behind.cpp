#include "platform/flush_behind.h"

#include <utility>

#include "platform/sync.h"

namespace tarnel::platform {

FlushBehind::~FlushBehind() { (void)finish(); }

void FlushBehind::note(std::error_code error) {
  std::lock_guard lock(mutex_);
  if (error && !failed_) failed_ = error;
}

void FlushBehind::hand_over(std::vector<std::filesystem::path> files) {
  if (files.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (!worker_ && !closing_) {
      try {
        worker_.emplace([this] { run(); });
      } catch (const std::system_error&) {
        // Flushed here instead, below.
      }
    }
    if (worker_ && !closing_) {
      waiting_.push_back(std::move(files));
      wake_.notify_one();
      return;
    }
  }
  note(sync_together(files));
}

void FlushBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    std::vector<std::filesystem::path> files = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    const std::error_code error = sync_together(files);
    lock.lock();
    if (error && !failed_) failed_ = error;
  }
}

std::error_code FlushBehind::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    wake_.notify_one();
  }
  if (worker_ && worker_->joinable()) worker_->join();
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace tarnel::platform
