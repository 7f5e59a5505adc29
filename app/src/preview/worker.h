#pragma once
// The readers run in a process of their own, one per lane: a memory fault
// in a decoder cannot be caught where it happens, so it must not happen
// in the window. The worker runs under address-space and CPU-time limits;
// one that dies, or says something that is not a whole answer, gives a
// Failed look and is started again for the next request.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "app/preview/look.h"
#include "app/preview/make.h"

namespace tarnel::app::preview {

// A decode may take 1 GiB, the file up to 512 MiB, and the worker keeps
// the file while it decodes.
inline constexpr std::uint64_t kWorkerAddressSpace = 4ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t kWorkerSecondsPerPreview = 60;

// The worker program beside this one.
std::filesystem::path worker_program();

// The window's side of one worker process. Not thread-safe: a lane has one
// batch at a time, and each lane has its own Worker.
class Worker {
 public:
  explicit Worker(std::filesystem::path program) : program_(std::move(program)) {}
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the process when none runs; answers Failed when the process
  // cannot be started, dies, or answers nonsense.
  Look make(std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels, const Fetch& fetch,
            const marks::Marks* marks = nullptr);

  // The running process, or -1 (for tests that kill it).
  pid_t pid() const { return pid_; }

 private:
  bool start();
  void stop();

  std::filesystem::path program_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

// What a worker process runs with `make`: requests from `fd` until it
// closes. Its own limits are set first.
using Maker = std::function<Look(std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels,
                                 const Fetch& fetch, const marks::Marks* marks)>;
int serve(int fd, const Maker& make);

// The worker's file descriptor for its socket.
inline constexpr int kWorkerFd = 3;

}  // namespace tarnel::app::preview
