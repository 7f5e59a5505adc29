/*
 * Forks the fuzzing loop into a child and polls it from the parent, the two sharing one anonymous
 * mapping that holds the Shared header and room for the input bytes. The mapping is made and
 * constructed before the fork, so both processes see the same object. The parent reads started_ns
 * to judge a hang, and after the child's death uses it with phase and verdict to choose the
 * message and the kind of file saved. An input is saved only once the child has been reaped, when
 * the child can no longer change it.
 */
#include "supervisor.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "clock.h"
#include "fuzz_loop.h"
#include "runner.h"
#include "shared_state.h"

// Weak, so a target that does not define it still links; its address is then null, which run_child
// tests before calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace tarnel::fuzz::driver {
namespace {

constexpr std::uint64_t kPollNs = 10'000'000;

// Names a saved input by its bytes, so that the same fault found twice is
// saved once.
std::uint64_t hash_of(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3u;
  return h;
}

// Returns 0 when the figure cannot be read, which watch takes as within the limit.
std::size_t rss_mb_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  unsigned long long pages_total = 0, pages_resident = 0;
  if (std::sscanf(text, "%llu %llu", &pages_total, &pages_resident) != 2) return 0;
  // The product is taken before the shift: 25600 resident pages of 4096 bytes are 104857600 bytes,
  // giving 100.
  return static_cast<std::size_t>(pages_resident * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) >> 20);
}

void save_input(const Shared& shared, const char* kind, const Options& options, const char* argv0) {
  char name[64];
  std::snprintf(name, sizeof name, "%s-%016" PRIx64, kind, hash_of(shared.data(), shared.size));
  std::string path = options.artifact_prefix + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A short write counts as a failure, while an empty input succeeds with a write of 0 bytes.
  bool written = fd >= 0 && write(fd, shared.data(), shared.size) == static_cast<ssize_t>(shared.size);
  if (fd >= 0) close(fd);
  if (!written) {
    std::fprintf(stderr, "fuzz driver: cannot write the input (%zu bytes) to %s\n", shared.size, path.c_str());
    return;
  }
  std::fprintf(stderr, "fuzz driver: the input (%zu bytes) is written to %s\n", shared.size, path.c_str());
  std::fprintf(stderr, "fuzz driver: replay it with: %s %s\n", argv0, path.c_str());
  std::fprintf(stderr, "fuzz driver: repeat this run with -seed=%" PRIu64 "\n", options.seed);
}

// Follows the shell's convention for signals: a child killed by SIGKILL (9) gives 137.
int status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// The child is gone: says when it died, and saves the input it died on.
int report_end(int status, const Shared& shared, const Options& options, const char* argv0) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  // Nonzero only while an input is running, so a death at zero has no input to blame and saves
  // nothing.
  if (shared.started_ns.load(std::memory_order_acquire) != 0) {
    std::fprintf(stderr, "fuzz driver: the target failed (status %d) on an input\n", status_code(status));
    constexpr const char* kKinds[] = {"crash", "oom", "leak"};
    // The verdict is used as an index unchecked, so its values must stay in step with kKinds: 0
    // crash, 1 oom, 2 leak.
    save_input(shared, kKinds[shared.verdict.load()], options, argv0);
  } else if (shared.phase.load() == Shared::kStarting) {
    std::fprintf(stderr, "fuzz driver: the target failed (status %d) while starting\n", status_code(status));
  } else {
    // A leak report at exit, after the last input: LeakSanitizer's
    // report above names what leaked and where it was allocated.
    std::fprintf(stderr, "fuzz driver: the run failed (status %d) after its last input\n", status_code(status));
  }
  return status_code(status);
}

bool input_hangs(const Shared& shared, const Options& options) {
  const std::uint64_t timeout_ns = static_cast<std::uint64_t>(options.timeout * 1e9);
  std::uint64_t started = shared.started_ns.load(std::memory_order_acquire);
  // A zero timeout turns the check off, and a zero start means no input is running.
  return timeout_ns && started && now_ns() - started > timeout_ns;
}

void kill_and_reap(pid_t child) {
  int status = 0;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
}

int watch(pid_t child, Shared& shared, const Options& options, const char* argv0) {
  for (;;) {
    int status = 0;
    pid_t got = waitpid(child, &status, WNOHANG);
    // waitpid gives 0 while the child runs. Checking for its end first means a child that has
    // already exited is reported by its own status, not as a timeout.
    if (got == child) return report_end(status, shared, options, argv0);
    if (got < 0 && errno != EINTR) {
      std::perror("fuzz driver: waitpid");
      return 1;
    }
    if (input_hangs(shared, options)) {
      std::fprintf(stderr, "==%d== ERROR: fuzz driver: timeout after %.0f seconds\n", static_cast<int>(child),
                   options.timeout);
      kill_and_reap(child);
      save_input(shared, "timeout", options, argv0);
      return 70;
    }
    if (options.rss_limit_mb) {
      std::size_t rss = rss_mb_of(child);
      if (rss > options.rss_limit_mb) {
        std::fprintf(stderr, "==%d== ERROR: fuzz driver: out-of-memory (used: %zuMb; exceeds: %zuMb)\n",
                     static_cast<int>(child), rss, options.rss_limit_mb);
        kill_and_reap(child);
        // Memory can pass the limit outside an input, as during start; then only the status 71
        // tells of it.
        if (shared.started_ns.load(std::memory_order_acquire) != 0) save_input(shared, "oom", options, argv0);
        return 71;
      }
    }
    timespec pause{0, static_cast<long>(kPollNs)};
    nanosleep(&pause, nullptr);
  }
}

int run_child(const Options& options, Inputs& inputs, Shared& shared, int& argc, char**& argv) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Megabytes become bytes, with the resident limit standing in when no malloc limit is given.
  // Installed first, so that the target's own initialization runs under the hooks too.
  install_malloc_hooks(shared, options.malloc_limit_mb.value_or(options.rss_limit_mb) << 20);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  // Set only after initialization, so that a death before this point is reported as one while
  // starting.
  shared.phase.store(Shared::kRunning);
  int code = fuzz(options, inputs, shared);
  shared.phase.store(Shared::kFinished);
  return code;
}

}  // namespace

int run_supervised(const Options& options, Inputs& inputs, int& argc, char**& argv) {
  // Takes in the largest seed, so that a seed longer than max_len still fits.
  const std::size_t capacity = std::max({largest_size(inputs.seeds), options.max_len, kMaxMaxLen});
  const std::size_t bytes = sizeof(Shared) + capacity;
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) {
    std::perror("fuzz driver: mmap");
    return 1;
  }
  Shared* shared = new (map) Shared{};
  shared->capacity = capacity;

  // Output still buffered at the fork would be copied into the child and printed twice.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    std::perror("fuzz driver: fork");
    return 1;
  }
  if (child == 0) return run_child(options, inputs, *shared, argc, argv);
  int code = watch(child, *shared, options, argv[0]);
  munmap(map, bytes);
  return code;
}

}  // namespace tarnel::fuzz::driver
