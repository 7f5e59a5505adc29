#pragma once
// FlushBehind: files written, and made durable, off their writer's thread
// while the writer goes on making more. A writer of thousands of small
// files, each written without waiting on the disk, hands them over in
// batches as it goes; the disk starts on each batch while the next is made,
// and `finish` flushes them all together, so that the flushes find their
// bytes written and share the file system's journal writes. Until `finish`
// succeeds the files are only as safe as any file not yet flushed, so
// nothing durable may name one before it.
//
// Belongs to one writer thread. Dropped before `finish`, it still flushes
// what it was handed.

#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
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

  // The files and the folders holding them are flushed (sync_together) by
  // finish; here and now when no thread can be had.
  void hand_over(std::vector<std::filesystem::path> files);
  // The same for the files `write` writes, on the same thread, after the
  // files handed over before: a writer of many files need not wait on their
  // making either. `write` gives the files it wrote, or the failure.
  using Writing =
      std::function<std::expected<std::vector<std::filesystem::path>, std::error_code>()>;
  void hand_over(Writing write);
  // Every file handed over is flushed when this gives no error; otherwise
  // the first failure.
  std::error_code finish();

 private:
  void run();
  void note(std::error_code error);
  void write_and_flush(const Writing& write);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Writing> waiting_;
  bool closing_ = false;
  std::error_code failed_;
  std::optional<std::thread> worker_;
  // Written by the worker, flushed together by finish.
  std::vector<std::filesystem::path> written_;
};

}  // namespace tarnel::platform
