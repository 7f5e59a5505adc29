#include "platform/flush_behind.h"

#include <optional>
#include <thread>
#include <utility>

#include "platform/sync.h"

namespace tarnel::platform {

FlushBehind::~FlushBehind() {
  (void)finish();
}

void FlushBehind::note(std::error_code error) {
  std::lock_guard lock(mutex_);
  if (error && !failed_) failed_ = error;
}

void FlushBehind::hand_over(std::vector<std::filesystem::path> files) {
  if (files.empty()) return;
  hand_over([files = std::move(files)] {
    return std::expected<std::vector<std::filesystem::path>, std::error_code>(files);
  });
}

void FlushBehind::write_and_flush(const Writing& write) {
  auto files = write();
  note(files ? sync_together(*files) : files.error());
}

void FlushBehind::hand_over(Writing write) {
  {
    std::lock_guard lock(mutex_);
    if (!worker_ && !closing_) {
      try {
        worker_.emplace([this] { run(); });
      } catch (const std::system_error&) {
        // Written and flushed here instead, below.
      }
    }
    if (worker_ && !closing_) {
      waiting_.push_back(std::move(write));
      wake_.notify_one();
      return;
    }
  }
  write_and_flush(write);
}

void FlushBehind::run() {
  // A batch's flush goes on while the next batch is written: one flush at a
  // time, in the order handed over.
  std::optional<std::jthread> flushing;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    if (waiting_.empty()) break;
    Writing write = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    auto files = write();
    flushing.reset();
    if (!files) {
      note(files.error());
    } else {
      try {
        flushing.emplace([this, files = std::move(*files)] { note(sync_together(files)); });
      } catch (const std::system_error&) {
        note(sync_together(*files));
      }
    }
    lock.lock();
  }
  lock.unlock();
  flushing.reset();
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
