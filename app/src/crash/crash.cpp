/*
 * Reports a fatal failure and ends the process. report() prepares the log path, alert program and
 * handlers beforehand; an uncaught exception or fatal signal then builds a text and passes it to
 * crash_with, which prints it, logs it with a backtrace, shows an alert and exits with status 1.
 * The globals are filled by report() and only read afterwards, apart from the crashing flag, which
 * lets a single failure through.
 */
#include "app/crash/crash.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <typeinfo>

#include "app/config/config.h"
#include "app/messages/messages.h"
#include "platform/file_io.h"

extern char** environ;

namespace tarnel::app::crash {

namespace fs = std::filesystem;

namespace {

// One mebibyte. A larger log is emptied before the next entry, while one of exactly this size is
// still appended to.
constexpr std::uintmax_t log_limit = 1'048'576;

// Taken once, when the hook is installed.
std::optional<fs::path> log_path;
// Empty when no program could be found, and then no alert is shown.
std::string alert_program;
// The main thread's own name, which Linux gives every new thread too.
std::string program_name;
std::atomic<bool> crashing{false};

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  // Moves day 0 to 1 March of year 0. With years starting in March the leap day comes last, so
  // month lengths follow one formula. Day 0 of 1970 becomes 719468.
  days += 719468;
  // An era is 400 years, or 146097 days. The adjustment makes the division round down for negative
  // days too.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days to get the year of the era, 0 to 399. For 1970-01-01 the era is 4, doe
  // 135080, yoe 369 and doy 306.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. With doy 306, mp is 10, which gives day 1 and month 1; January
  // and February belong to the next calendar year, so the year is 369 + 1600 + 1 = 1970.
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

std::string backtrace_text() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  // Gives null when it cannot allocate; the bare addresses are used then. The strings share one
  // block with the array, so a single free releases both.
  char** names = ::backtrace_symbols(frames, count);
  std::string out;
  for (int i = 0; i < count; ++i) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", frames[i]);
    out += names ? names[i] : address;
    if (i + 1 < count) out += "\n";
  }
  std::free(names);
  return out;
}

void show_alert(const std::string& title, const std::string& text) {
  if (alert_program.empty()) return;
  std::string program = alert_program;
  char* argv[] = {program.data(), const_cast<char*>(title.c_str()), const_cast<char*>(text.c_str()), nullptr};
  pid_t child = 0;
  // The program is started by its path, without a search through PATH. The title and text are its
  // two arguments.
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  // Waits until the alert has closed, starting over when a signal interrupts the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void crash_with(const std::string& report_text) {
  // A second failure, on this thread or another, waits for the first to
  // end the process.
  if (crashing.exchange(true)) {
    for (;;) ::pause();
  }
  // Standard error comes first, so the report is seen even if logging fails. The log comes before
  // the alert because the alert's words depend on whether the entry was written.
  std::fprintf(stderr, "%s\n", report_text.c_str());
  const std::string whole = entry(utc_time(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count()),
                                  platform_names(), thread_name(), report_text, backtrace_text());
  auto logged = write_crash_log(log_path, whole);
  auto [title, text] = alert_words(logged);
  show_alert(title, text);
  ::_exit(1);
}

// Falls back to the mangled name when it cannot be decoded. The decoded text comes from malloc,
// hence the free.
std::string demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && plain ? plain : name;
  std::free(plain);
  return out;
}

void on_terminate() {
  std::string report_text = "panicked at std::terminate:\nterminate called without an exception";
  if (auto current = std::current_exception()) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    const std::string type_name = type ? demangled(type->name()) : "unknown";
    try {
      // Throwing it again is the way to reach what() from an exception_ptr; anything not derived
      // from std::exception has no message to show.
      std::rethrow_exception(current);
    } catch (const std::exception& failure) {
      report_text = "panicked at an uncaught " + type_name + ":\n" + failure.what();
    } catch (...) {
      report_text = "panicked at an uncaught " + type_name + ":\n(no message)";
    }
  }
  // Does not return, so std::terminate never goes on to abort and SIGABRT does not bring a second
  // report.
  crash_with(report_text);
}

void on_signal(int number, siginfo_t* info, void*) {
  const char* what = ::strsignal(number);
  char address[32];
  std::snprintf(address, sizeof address, "0x%lx",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr)));
  const std::string words = std::string(what ? what : "fatal signal") + " (signal " + std::to_string(number) + ")";
  // A signal another process sent (kill, sigqueue) carries that process's
  // id where a fault carries its address.
  const bool sent = info && info->si_code <= 0;
  // SIGABRT is tested first because abort() sends the signal from within the process, which would
  // otherwise read as one sent by a process. A null read gives "panicked at address 0x0:" followed
  // by the signal's description and number.
  std::string report_text = number == SIGABRT ? "panicked at abort:\n" + words
                            : sent            ? "panicked at a signal sent by process " +
                                         std::to_string(info->si_pid) + ":\n" + words
                                   : "panicked at address " + std::string(address) + ":\n" + words;
  crash_with(report_text);
}

std::string own_folder_program(const char* name) {
  std::error_code error;
  // The link names the running executable, so the program is looked for beside it whatever the
  // working folder is.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (self.parent_path() / name).string();
}

}  // namespace

namespace detail {

void told_caught(std::string_view what) {
  // A string_view need not end in a zero byte, so its length is passed along.
  std::fprintf(stderr, "caught a failure: %.*s\n", static_cast<int>(what.size()), what.data());
}

}  // namespace detail

std::string utc_time(std::int64_t seconds) {
  // Times before 1970 are shown as the epoch itself, which also keeps the remainder below from
  // going negative. 90061 seconds gives "1970-01-02 01:01:01 UTC".
  if (seconds < 0) seconds = 0;
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(seconds / 86400, year, month, day);
  const std::int64_t of_day = seconds % 86400;
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02u-%02u %02lld:%02lld:%02lld UTC", static_cast<long long>(year), month, day,
                static_cast<long long>(of_day / 3600), static_cast<long long>(of_day / 60 % 60),
                static_cast<long long>(of_day % 60));
  return out;
}

std::string platform_names() {
  struct utsname names{};
  if (::uname(&names) != 0) return "unknown unknown";
  std::string system = names.sysname;
  // tolower needs a value in unsigned char's range, so a plain char is converted first.
  for (char& c : system) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return system + " " + names.machine;
}

std::string thread_name() {
  // On Linux the main thread's id equals the process id.
  if (::gettid() == ::getpid()) return "main";
  char name[64] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0 || name[0] == 0) return "unnamed";
  // A thread still bearing the inherited name was never given its own, so that name would mislead
  // in the log.
  if (!program_name.empty() && program_name == name) return "unnamed";
  return name;
}

std::string entry(std::string_view time, std::string_view platform, std::string_view thread,
                  std::string_view report_text, std::string_view backtrace) {
  std::string out = "Tarnel " TARNEL_VERSION " · ";
  out.append(time).append(" · ").append(platform).append(" · thread ").append(thread).append("\n");
  // The blank line at the end separates this entry from the next one in the log.
  out.append(report_text).append("\n").append(backtrace).append("\n\n");
  return out;
}

std::optional<fs::path> write_crash_log(const std::optional<fs::path>& path, std::string_view text) {
  if (!path) return std::nullopt;
  std::error_code error;
  fs::create_directories(path->parent_path(), error);
  if (error) return std::nullopt;
  struct stat info{};
  const bool too_big = ::stat(path->c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > log_limit;
  // An oversized log is cut to nothing by the open itself; otherwise the entry goes after the
  // earlier ones.
  const int fd = platform::open_retrying(*path, O_WRONLY | O_CREAT | (too_big ? O_TRUNC : O_APPEND), 0666);
  if (fd < 0) return std::nullopt;
  const bool written = !platform::write_all(fd, text);
  ::close(fd);
  // A partly written entry counts as not logged, and the alert then says so.
  if (!written) return std::nullopt;
  return path;
}

std::pair<std::string, std::string> alert_words(const std::optional<fs::path>& logged) {
  std::string title = messages::word("crash.title");
  if (!logged) return {title, messages::word("crash.unwritten")};
  return {title, messages::word("crash.written", {{"log", logged->string()}})};
}

// Call this on the main thread before others start: the calling thread's name is taken as the
// program's, and sigaltstack serves the calling thread alone.
void report() {
  log_path = config::config_file("crash.log");
  // A non-empty TARNEL_CRASH_ALERT replaces the alert program that is otherwise expected beside
  // the executable.
  if (const char* alert = std::getenv("TARNEL_CRASH_ALERT"); alert && *alert) {
    alert_program = alert;
  } else {
    alert_program = own_folder_program("tarnel-crash-alert");
  }
  char name[64] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) == 0) program_name = name;

  std::set_terminate(on_terminate);
  // The handlers run on a stack of their own, so that a thread that ran
  // out of stack can still be reported.
  static char main_stack[1 << 16];
  // The memory must outlive this function, as the kernel switches to it when a signal arrives;
  // that is why the array is static.
  stack_t alternate{};
  alternate.ss_sp = main_stack;
  alternate.ss_size = sizeof main_stack;
  ::sigaltstack(&alternate, nullptr);
  struct sigaction action{};
  action.sa_sigaction = on_signal;
  // SA_SIGINFO passes the address or sender to on_signal, and SA_ONSTACK selects the alternate
  // stack.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(number, &action, nullptr);
}

}  // namespace tarnel::app::crash
