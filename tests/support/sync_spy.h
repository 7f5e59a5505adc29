#pragma once
// Records which files and folders the code under test flushes to disk. It
// replaces fsync(2) for the whole test program, so include this header in
// exactly one source file of a test program that wants it; the real call
// still happens.

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tarnel::testing {

class SyncSpy {
 public:
  static SyncSpy& instance() {
    static SyncSpy spy;
    return spy;
  }
  void note(int fd) {
    std::error_code ignored;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored);
    std::lock_guard lock(mutex_);
    synced_.push_back(path);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    synced_.clear();
  }
  std::vector<std::filesystem::path> synced() {
    std::lock_guard lock(mutex_);
    return synced_;
  }
  bool was_synced(const std::filesystem::path& path) {
    auto wanted = std::filesystem::weakly_canonical(path);
    for (const auto& p : synced()) {
      if (p == wanted) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::filesystem::path> synced_;
};

}  // namespace tarnel::testing

extern "C" int fsync(int fd) {
  tarnel::testing::SyncSpy::instance().note(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
