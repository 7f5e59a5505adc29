#pragma once
// What happens when the application fails in a way its code does not
// expect (an exception nobody catches, an abort, a bad memory access): one
// entry in "crash.log", an alert that says where it is, and the end of the
// process with status 1, instead of a window that simply vanishes.
// Work on users' arbitrary files runs under `caught`, which turns a thrown
// failure into no result instead.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarnel::app::crash {

// Installs the process-wide hook: the terminate handler and the handlers
// of the fatal signals. The log path and the alert program are taken now.
void report();

// "2024-02-29 23:59:59 UTC" for seconds since 1970 (earlier counts as 1970).
std::string utc_time(std::int64_t seconds);
// "linux x86_64": the system's and the processor's names.
std::string platform_names();
// The name the log gives the calling thread: its own, "main", or "unnamed".
std::string thread_name();

// One log entry: "Tarnel <version> · <time> · <platform> · thread <name>",
// then the report and the backtrace.
std::string entry(std::string_view time, std::string_view platform, std::string_view thread,
                  std::string_view report, std::string_view backtrace);

// Appends the entry (emptying a log above 1 MiB first); the path when it
// was written.
std::optional<std::filesystem::path> write_crash_log(const std::optional<std::filesystem::path>& path,
                                                     std::string_view entry);

// The alert's title and text for a log written or not.
std::pair<std::string, std::string> alert_words(const std::optional<std::filesystem::path>& logged);

namespace detail {
void told_caught(std::string_view what);
}  // namespace detail

// Runs `work` and answers its result, or none when it threw. Calls nest.
template <class Work>
auto caught(Work&& work) -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<Work&>>, bool,
                                                             std::invoke_result_t<Work&>>> {
  // A thrown failure unwinds into this catch and never reaches the
  // terminate handler, so nested calls need no count of their own.
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      return true;
    } else {
      return work();
    }
  } catch (const std::exception& failure) {
    detail::told_caught(failure.what());
  } catch (...) {
    detail::told_caught("an exception that is not a std::exception");
  }
  return std::nullopt;
}

}  // namespace tarnel::app::crash
