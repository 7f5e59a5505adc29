// Fails as asked, with the crash hook in place: `tarnel-crash-probe
// <throw|abort|null|sent|caught> <main|named|unnamed>`.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/crash/crash.h"

namespace {

// Kept out of line and uninstrumented, so the bad store faults by itself in its own frame instead
// of ending in a sanitizer's report.
__attribute__((noinline, no_sanitize("address", "undefined"))) void write_through(int* pointer) { *pointer = 1; }

void fail(const std::string& how) {
  if (how == "throw") throw std::runtime_error("the probe threw");
  if (how == "abort") std::abort();
  if (how == "null") {
    // Volatile, so the compiler can't see the null and drop the store as undefined.
    int* volatile nothing = nullptr;
    write_through(nothing);
  }
  // A signal to the whole process may land on another thread; the pause keeps this one from
  // returning first.
  if (how == "sent") {
    ::kill(::getpid(), SIGSEGV);
    ::pause();
  }
  if (how == "caught") {
    auto outer = tarnel::app::crash::caught([] {
      auto inner = tarnel::app::crash::caught([]() -> int { throw std::runtime_error("inner"); });
      if (inner) std::puts("inner had a result");
      throw std::logic_error("outer");
      // Never reached; it gives the lambda its int result.
      return 1;
    });
    std::puts(outer ? "outer had a result" : "nothing caught escaped");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  tarnel::app::crash::report();
  const std::string how = argv[1];
  const std::string where = argv[2];
  if (where == "main") {
    fail(how);
  } else {
    std::thread thread([&] {
      if (where == "named") pthread_setname_np(pthread_self(), "tarnel-line");
      fail(how);
    });
    // Without the join, destroying the running thread would itself call std::terminate.
    thread.join();
  }
  return 0;
}
