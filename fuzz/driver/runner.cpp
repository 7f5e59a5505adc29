#include "runner.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

#include "clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
extern "C" __attribute__((weak)) void __sanitizer_print_stack_trace();
extern "C" __attribute__((weak)) int __lsan_do_recoverable_leak_check();
extern "C" __attribute__((weak)) void __lsan_disable();
extern "C" __attribute__((weak)) void __lsan_enable();

namespace tarnel::fuzz::driver {
namespace {

// The hooks take no context, so what they need lives here.
Shared* hooked_shared = nullptr;
std::size_t malloc_limit = 0;  // 0: none
std::atomic<bool> in_malloc_report{false};
// Allocations and frees during an input; targets may run threads.
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> mallocs{0};
std::atomic<std::uint64_t> frees{0};

void malloc_hook(const volatile void*, std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) mallocs.fetch_add(1, std::memory_order_relaxed);
  if (malloc_limit == 0 || size <= malloc_limit || hooked_shared->started_ns.load(std::memory_order_relaxed) == 0)
    return;
  if (in_malloc_report.exchange(true)) return;
  char line[160];
  int n = std::snprintf(line, sizeof line, "==%d== ERROR: fuzz driver: out-of-memory (malloc(%zu))\n",
                        static_cast<int>(getpid()), size);
  if (n > 0) (void)!write(2, line, static_cast<std::size_t>(n));
  if (__sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
  hooked_shared->verdict.store(Shared::kOutOfMemory);
  _exit(71);
}

void free_hook(const volatile void*) {
  if (counting.load(std::memory_order_relaxed)) frees.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void install_malloc_hooks(Shared& shared, std::size_t limit) {
  hooked_shared = &shared;
  malloc_limit = limit;
  if (__sanitizer_install_malloc_and_free_hooks) __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook);
}

std::size_t peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) / 1024;
}

Runner::Runner(Shared& shared, bool detect_leaks)
    : shared_(shared), detect_leaks_(detect_leaks && __lsan_do_recoverable_leak_check) {}

void Runner::run(const Bytes& input) {
  // The target gets a copy of exactly its size, so that a read past the
  // end is a read past a heap block.
  std::size_t n = std::min(input.size(), shared_.capacity);
  shared_.size = n;
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[n]);
  if (n) {
    std::memcpy(shared_.data(), input.data(), n);
    std::memcpy(copy.get(), input.data(), n);
  }
  shared_.started_ns.store(now_ns(), std::memory_order_release);
  bool kept_memory = counted_run(copy.get(), n);
  if (kept_memory && detect_leaks_) check_for_leak(copy.get(), n);
  shared_.started_ns.store(0, std::memory_order_release);
  ++execs_;
}

// True when the input left more blocks allocated than it found.
bool Runner::counted_run(const std::uint8_t* data, std::size_t size) {
  mallocs.store(0, std::memory_order_relaxed);
  frees.store(0, std::memory_order_relaxed);
  counting.store(true);
  LLVMFuzzerTestOneInput(data, size);
  counting.store(false);
  return mallocs.load(std::memory_order_relaxed) > frees.load(std::memory_order_relaxed);
}

// As libFuzzer does: the input again with LeakSanitizer off, as a target
// may fill a cache on a first input only; then, if it still keeps memory,
// a leak check. The checks stop when the target keeps memory input after
// input (a growing cache); a leak still fails the run at exit then.
void Runner::check_for_leak(const std::uint8_t* data, std::size_t size) {
  if (__lsan_disable) __lsan_disable();
  bool kept_again = counted_run(data, size);
  if (__lsan_enable) __lsan_enable();
  if (!kept_again) return;
  if (++leak_checks_ > 1000) {
    detect_leaks_ = false;
    std::fprintf(stderr, "INFO: fuzz driver: no more leak checks after each input: the target keeps memory "
                         "between inputs; a leak still fails the run at its end\n");
    return;
  }
  if (__lsan_do_recoverable_leak_check()) {
    std::fprintf(stderr, "==%d== ERROR: fuzz driver: detected memory leaks\n", static_cast<int>(getpid()));
    shared_.verdict.store(Shared::kLeak);
    std::fflush(nullptr);
    _exit(1);
  }
}

}  // namespace tarnel::fuzz::driver
