#include "platform/flush_behind.h"

#include <algorithm>
#include <iterator>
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
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    if (waiting_.empty()) break;
    Writing write = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    auto files = write();
    if (!files) {
      note(files.error());
    } else {
      // The disk takes each batch while the next is made; the flushes wait
      // for the end, where they find the bytes written and share the file
      // system's journal writes, which a flush of each batch would not.
      note(start_writeback_of(*files));
      written_.insert(written_.end(), std::make_move_iterator(files->begin()),
                      std::make_move_iterator(files->end()));
    }
    lock.lock();
  }
}

std::error_code FlushBehind::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    wake_.notify_one();
  }
  if (worker_ && worker_->joinable()) worker_->join();
  if (!written_.empty()) {
    std::ranges::sort(written_);
    written_.erase(std::unique(written_.begin(), written_.end()), written_.end());
    note(sync_together(written_));
    written_.clear();
  }
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace tarnel::platform
