#pragma once
// A cache server run in this process on ports of its own, in a home folder
// of its own, with what it said kept for the test.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own count; g++ ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <gtest/gtest.h>

#include "ddc/server.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"

namespace tarnel::ddc::testing {

// The bytes of memory this process holds now: the server runs inside it.
inline std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The bytes the allocator has handed out and not taken back. Unlike the
// resident size, thread stacks are not in it, so a kernel that backs each
// stack with a huge page does not count; what a connection allocates does.
inline std::uint64_t heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

class ServerRun {
 public:
  // Starts the server in `folder` with `home` as TARNEL_HOME and waits for
  // its set-up lines.
  ServerRun(std::filesystem::path folder, std::filesystem::path home, std::vector<std::string> args = {"--port", "0", "--unity-port", "0"}) {
    env_.set("TARNEL_HOME", home.string());
    thread_ = std::thread([this, folder, args] {
      auto served = run_ddc_server(
          folder, args,
          [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
          },
          [this] { return stop_.load(); }, true);
      std::lock_guard lock(mutex_);
      result_ = served;
      ended_ = true;
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_ || setup_lines() != 0; });
    for (const std::string& line : lines_) {
      if (line.starts_with("  Unreal: http://localhost:")) port_ = std::stoi(line.substr(27));
      if (line.starts_with("  Unity: 127.0.0.1:")) unity_port_ = std::stoi(line.substr(19));
    }
  }
  ~ServerRun() { stop(); }

  // Stops it and gives every line it said after the set-up lines.
  std::vector<std::string> stop() {
    if (!thread_.joinable()) return {};
    stop_.store(true);
    thread_.join();
    std::lock_guard lock(mutex_);
    return std::vector<std::string>(lines_.begin() + static_cast<std::ptrdiff_t>(setup_lines()), lines_.end());
  }

  int port() const { return port_; }
  int unity_port() const { return unity_port_; }
  std::string url(std::string_view path) const { return "http://localhost:" + std::to_string(port_) + std::string(path); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // What the call ended with, once it ended.
  std::optional<TarnelResult<void>> result() {
    std::lock_guard lock(mutex_);
    if (!ended_) return std::nullopt;
    return result_;
  }

 private:
  // How many lines the set-up said, once it said them all (the last names
  // the Unity endpoint); 0 before.
  std::size_t setup_lines() const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].starts_with("      m_CacheServerEndpoint: ")) return i + 1;
    }
    return 0;
  }

  tarnel::testing::ScopedEnv env_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::atomic<bool> stop_{false};
  bool ended_ = false;
  TarnelResult<void> result_;
  int port_ = 0;
  int unity_port_ = 0;
};

}  // namespace tarnel::ddc::testing
