#pragma once
// The readers run in a process of their own, one per lane: a memory fault
// in a decoder cannot be caught where it happens, so it must not happen
// in the window. The worker runs under address-space and CPU-time limits;
// one that dies, or says something that is not a whole answer, gives a
// Failed look and is started again for the next request.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/preview/look.h"
#include "app/preview/make.h"

namespace tarnel::app::preview {

// The compared versions' bytes, in the comparison's order; none for a side
// where the file is absent.
using Sides = std::vector<std::optional<std::span<const std::uint8_t>>>;

// A decode may take 1 GiB, the file up to 512 MiB, and the worker keeps
// the file while it decodes.
inline constexpr std::uint64_t kWorkerAddressSpace = 4ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t kWorkerSecondsPerPreview = 60;
// A worker stuck in a call that uses no time of its own (a read that never
// returns) is not stopped by its CPU limit: the window stops waiting for
// a frame after this long, far beyond any preview's time, and starts
// another worker for the next request.
inline constexpr std::chrono::milliseconds kWorkerWaitLimit = std::chrono::minutes(5);

// The worker program beside this one.
std::filesystem::path worker_program();

// The window's side of one worker process. Not thread-safe: a lane has one
// batch at a time, and each lane has its own Worker.
class Worker {
 public:
  explicit Worker(std::filesystem::path program, std::chrono::milliseconds wait = kWorkerWaitLimit)
      : program_(std::move(program)), wait_(wait) {}
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the process when none runs; answers Failed when the process
  // cannot be started, dies, or answers nonsense.
  Look make(std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels, const Fetch& fetch,
            const marks::Marks* marks = nullptr);

  // The marks of two versions of a scene (older, newer) or the three sides
  // of its clash, worked out in the process; nothing when they cannot be,
  // or when the process dies.
  std::optional<std::pair<marks::Marks, marks::Marks>> compare(std::string_view path, const Sides& sides);

  // The running process, or -1 (for tests that kill it).
  pid_t pid() const { return pid_; }

 private:
  bool start();
  // Sends a request and answers the worker's fetches until its answer.
  std::optional<std::string> ask(char type, const std::string& request, const Fetch& fetch);
  // Whether the worker begins a frame within the wait limit.
  bool says_something() const;
  void stop();

  std::filesystem::path program_;
  std::chrono::milliseconds wait_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

// What a worker process runs with `make`: requests from `fd` until it
// closes. Its own limits are set first.
using Maker = std::function<Look(std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels,
                                 const Fetch& fetch, const marks::Marks* marks)>;
using Comparer =
    std::function<std::optional<std::pair<marks::Marks, marks::Marks>>(std::string_view path, const Sides& sides)>;
int serve(int fd, const Maker& make, const Comparer& compare);

// The marks of scene versions as the worker works them out: two sides
// compared, three a clash; every failure, a thrown one too, is nothing.
std::optional<std::pair<marks::Marks, marks::Marks>> compare_sides(std::string_view path, const Sides& sides);

// The worker's file descriptor for its socket.
inline constexpr int kWorkerFd = 3;

}  // namespace tarnel::app::preview
