#pragma once
// The game folder's watcher: inotify on the folders that hold kept files,
// read on a thread of its own that only hands what it saw onwards. A new
// folder is watched once the window learns that it holds kept files.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace tarnel::app::window {

// What one read of the kernel's queue held.
struct Seen {
  std::vector<std::filesystem::path> paths{};
  // The kernel dropped events: anything may have changed.
  bool overflow = false;
};

// Now, on the clock that file times are stamped from (nanoseconds since
// 1970): a change made after it is stamped no earlier.
std::int64_t file_clock_ns();

class Watcher {
 public:
  using Handler = std::function<void(Seen)>;

  // Watches `folders` of `game` (game-relative, "" for the game itself);
  // `handler` runs on the watcher's thread. Nothing when inotify cannot be
  // had or the game itself cannot be watched.
  static std::unique_ptr<Watcher> start(const std::filesystem::path& game, const std::vector<std::string>& folders,
                                        Handler handler);
  // Watches the game itself, with no thread reading yet: the kernel keeps
  // what happens in the folders watched from now on until `begin`.
  // Nothing as for `start`.
  static std::unique_ptr<Watcher> open(const std::filesystem::path& game);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches more folders; those already watched or gone are passed over.
  void add(const std::vector<std::string>& folders);
  // Watches folders learnt of late as `add` does, and hands on, ahead of
  // what the kernel keeps from now on, every entry of theirs (and each
  // folder itself) changed since `since_ns` (`file_clock_ns`): what their
  // watches would have seen had they begun then. Before `begin` only.
  void add_since(const std::vector<std::string>& folders, std::int64_t since_ns);
  // Watches the game and `folders` only: the others watched are let go,
  // and what the kernel kept of them is never handed on.
  void keep_only(const std::vector<std::string>& folders);
  // Starts the thread that reads, `handler` running on it; once.
  void begin(Handler handler);
  std::size_t watches() const;

 private:
  Watcher(std::filesystem::path game, platform::UniqueFd inotify, platform::UniqueFd wake);
  // The new watch's descriptor; negative when the folder cannot be watched.
  int add_one(const std::string& folder);
  void catch_up(int wd, const std::filesystem::path& path, std::int64_t since_ns);
  void serve();
  void read_events(Seen& seen);

  std::filesystem::path game_;
  platform::UniqueFd inotify_;
  platform::UniqueFd wake_;
  Handler handler_;
  mutable std::mutex mutex_;
  std::unordered_map<int, std::filesystem::path> folders_;  // by watch descriptor
  std::unordered_map<std::string, int> watched_;            // descriptors by game-relative folder
  // What `add_since` found changed, by watch descriptor: handed on when the
  // thread begins, but not for folders let go before then.
  std::vector<std::pair<int, std::filesystem::path>> caught_up_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tarnel::app::window
