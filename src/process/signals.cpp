#include "process/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "process/live_groups.h"
#include "temp/temp.h"

namespace tarnel::process {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe the handler wakes the cleaning thread through.
std::atomic<int> wake_fd{-1};
// The first signal that came, which the program ends by; 0 before one came.
std::atomic<int> ending{0};
std::atomic<bool> cleaner_gone{false};
// Set: the first signal asks the program to stop instead of ending it.
std::atomic<std::atomic<bool>*> stop_flag{nullptr};
// Said when a signal ends the program; set before any can come.
std::string& farewell() {
  static std::string line;
  return line;
}

// Written from the cleaning thread, never the handler. A standard error
// that went away (a closed pipe) must not end the program by SIGPIPE
// instead of the signal that came.
void say_farewell(int signal) {
  const std::string& line = farewell();
  if (line.empty() || (signal != SIGINT && signal != SIGTERM)) return;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // At a terminal the line starts on its own, after the "^C" it echoed.
  const std::string text = (::isatty(STDERR_FILENO) ? "\n" : "") + line + "\n";
  [[maybe_unused]] ssize_t wrote = ::write(STDERR_FILENO, text.data(), text.size());
}

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

extern "C" void note_signal(int signal) {
  const int saved = errno;
  int none = 0;
  ending.compare_exchange_strong(none, signal);
  // The pipe does not block: when it is full, the cleaning thread has been
  // woken already.
  const unsigned char wake = 1;
  [[maybe_unused]] ssize_t wrote = ::write(wake_fd.load(), &wake, 1);
  errno = saved;
}

// Ends the program the way `signal` would have, had nobody caught it.
[[noreturn]] void end_by(int signal) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(signal, &plain, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void clean_up_after_a_signal(int read_fd) {
  unsigned char wake = 0;
  for (;;) {
    ssize_t got = ::read(read_fd, &wake, 1);
    std::atomic<bool>* stop = stop_flag.load();
    if (got == 1 && stop && !stop->exchange(true)) {
      ending.store(0);
      continue;
    }
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    cleaner_gone.store(true);
    return;
  }
  end_live_groups();
  temp::remove_live_folders();
  say_farewell(ending.load());
  end_by(ending.load());
}

// A program that comes to exit while the cleaning runs must not end first,
// with the status of a step the signal cut short.
void wait_if_ending() {
  if (ending.load() != 0 && !cleaner_gone.load()) wait_for_program_end();
}

// The thread is born with the signals blocked: the handler must never run
// on it, where it would only wake the thread itself.
std::error_code start_cleaning_thread(int read_fd) {
  sigset_t blocked = ending_signals();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
  std::error_code failed;
  try {
    std::thread(clean_up_after_a_signal, read_fd).detach();
  } catch (const std::system_error& failure) {
    failed = failure.code();
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return failed;
}

std::error_code catch_unless_ignored(int signal) {
  struct sigaction before {};
  if (::sigaction(signal, nullptr, &before) != 0) return platform::last_error();
  if (before.sa_handler == SIG_IGN) return {};
  struct sigaction caught {};
  caught.sa_handler = note_signal;
  caught.sa_mask = ending_signals();
  caught.sa_flags = SA_RESTART;
  if (::sigaction(signal, &caught, nullptr) != 0) return platform::last_error();
  return {};
}

}  // namespace

void stop_on_signals(std::atomic<bool>& flag) { stop_flag.store(&flag); }

void say_when_ended(std::string line) { farewell() = std::move(line); }

std::error_code clean_up_on_signals() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return {};
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return platform::last_error();
  platform::UniqueFd read_end(ends[0]);
  platform::UniqueFd write_end(ends[1]);
  if (::fcntl(write_end.get(), F_SETFL, O_NONBLOCK) != 0) return platform::last_error();
  if (std::atexit(wait_if_ending) != 0) return std::make_error_code(std::errc::not_enough_memory);
  if (std::error_code failed = start_cleaning_thread(read_end.get())) return failed;
  // Both ends now live as long as the program.
  read_end.release();
  wake_fd.store(write_end.release());
  for (int signal : kEndingSignals) {
    if (std::error_code failed = catch_unless_ignored(signal)) return failed;
  }
  return {};
}

}  // namespace tarnel::process
