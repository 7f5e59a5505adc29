#pragma once
// Running other programs (git, Git LFS, curl, a project's own tools, shells)
// as child processes and capturing what they write, with an optional time
// limit, an optional limit on silence, and an optional watcher that sees the
// output while the child runs.
//
// Every child is started in a process group of its own, and stopping it
// signals the whole group: a shell's background jobs and a tool's helpers
// end with it instead of outliving a time-out. Every descriptor is opened
// close-on-exec, so children started at the same time from other threads
// never hold each other's pipes open.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tarnel::process {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// What to run. Building it (program, arguments, working folder, environment
// such as "PATH") is the caller's business. A program name without "/" is
// looked for in the "PATH" the child will get.
struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> folder;  // the child's working folder; ours when absent
  // Changes to our own environment, applied in order: a value sets the
  // variable, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;

  Command& arg(std::string value);
  Command& in_folder(std::filesystem::path where);
  Command& set_env(std::string name, std::string value);
  Command& remove_env(std::string name);
};

// The command that runs "/bin/sh" with "-c" and `command_line`; nothing runs.
Command shell(std::string_view command_line);

// The result of a run. The two outputs are bytes as the child wrote them,
// held in strings for convenience; nothing says they are UTF-8.
struct Captured {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<std::int32_t> exit_code;  // absent when a signal ended the child
  bool timed_out = false;                 // a limit was reached and the child was stopped
};

struct Limits {
  std::optional<Duration> total;  // longest run, counted from just before the start
  std::optional<Duration> quiet;  // longest time without a new byte on either stream
};

struct Watch {
  // Everything written so far to standard output and to standard error. It
  // runs while both buffers are locked, so it must be quick.
  std::function<void(std::string_view out, std::string_view err)> callback;
  std::optional<Duration> every;  // absent: never called
};

// Runs `command` with standard input on the null device and its output going
// to two files in a temporary folder; keeps the last 4 MiB of each. For tools
// whose output may be large and whose tail is what matters.
std::expected<Captured, std::error_code> capture_apart(const Command& command, Duration limit);

// Runs `command` with its output on pipes that the calling thread reads
// while the child runs; `input`, when given, is written on a thread of its
// own and then standard input is closed (a child that does not read it is
// no harm).
std::expected<Captured, std::error_code> capture_watched(const Command& command,
                                                         std::optional<std::string_view> input,
                                                         const Limits& limits, const Watch& watch);

// How a child ended: the raw status that waiting gave.
struct ExitStatus {
  int raw = 0;
  std::optional<std::int32_t> code() const;  // when it exited
  std::optional<int> signal() const;         // when a signal ended it
};

// One running child, the leader of its own process group. Move-only; a
// child dropped before it was waited for is killed with its group and
// waited for, so no child is left running or unreaped.
class Child {
 public:
  // Starts `command` with the given descriptors as its standard input,
  // output and error (they are duplicated; the caller keeps and closes its
  // own). The error is the operating system's, also when the program could
  // not be executed, and operation_canceled once the program has begun to
  // end on a signal (see signals.h); a thread that comes to wait for a child
  // from then on waits for the program's end instead.
  static std::expected<Child, std::error_code> start(const Command& command, int stdin_fd,
                                                     int stdout_fd, int stderr_fd);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  friend std::expected<std::optional<ExitStatus>, std::error_code> wait_until(Child&,
                                                                              Clock::time_point);
  friend std::expected<ExitStatus, std::error_code> wait(Child&);
  friend std::expected<ExitStatus, std::error_code> stop(Child&);
  void kill_group_and_reap();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

// Waits for the child until `deadline`: its status, or none while it is
// still running then. Polls with pauses of 0.2 ms doubling up to 20 ms.
std::expected<std::optional<ExitStatus>, std::error_code> wait_until(Child& child,
                                                                     Clock::time_point deadline);

// Waits for the child without a limit.
std::expected<ExitStatus, std::error_code> wait(Child& child);

// Ends the child and everything in its process group: SIGTERM, up to 2 s for
// the child to end, then SIGKILL to whatever of the group is left; gives the
// child's status. A signal that cannot be sent is not an error.
std::expected<ExitStatus, std::error_code> stop(Child& child);

}  // namespace tarnel::process
