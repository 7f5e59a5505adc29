#pragma once
// FlushBehind: files flushed on a thread of its own while their writer goes
// on writing more. A writer of thousands of small files, each written
// without waiting on the disk, hands them over in batches as it goes; the
// disk takes each batch while the next is made, and `finish` waits for the
// last. Until `finish` succeeds the files are only as safe as any file not
// yet flushed, so nothing durable may name one before it.
//
// Belongs to one writer thread. Dropped before `finish`, it still waits for
// the flushes it was handed.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnel::platform {

class FlushBehind {
 public:
  FlushBehind() = default;
  ~FlushBehind();
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;

  // Flushes the files and the folders holding them (sync_together) soon;
  // here and now when no thread can be had.
  void hand_over(std::vector<std::filesystem::path> files);
  // Every file handed over is flushed when this gives no error; otherwise
  // the first failure.
  std::error_code finish();

 private:
  void run();
  void note(std::error_code error);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<std::filesystem::path>> waiting_;
  bool closing_ = false;
  std::error_code failed_;
  std::optional<std::thread> worker_;
};

}  // namespace tarnel::platform
