#pragma once
// Processes as tests see them from outside: whether one, or anything of a
// process group, still runs, and a program run in the background for a test
// to interrupt as a person at a terminal does.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "process/process.h"

namespace tarnel::testing {

// Whether a process is still running (a zombie waiting for its reaper does
// not count); waits up to two seconds for a dying one to go.
bool process_still_running(int pid);

// Whether any process of the group is still running, in the same sense.
bool group_still_running(int pgid);

// The process group of a running process; none when it is gone.
std::optional<int> group_of(int pid);

// The running processes whose parent is `pid`.
std::vector<int> children_of(int pid);

// Waits up to 60 s for `path` to appear; false when it did not.
bool wait_for_file(const std::filesystem::path& path);

class BackgroundProgram {
 public:
  // Starts `command` with standard input on the null device and both
  // output streams appended to the file `said`. The test fails when it
  // cannot start.
  BackgroundProgram(const process::Command& command, const std::filesystem::path& said);

  pid_t pid() const { return child_ ? child_->pid() : -1; }

  // Sends `signal` to the program alone: Ctrl-C reaches the terminal's
  // foreground group, and the program's children are in groups of their
  // own, so this is all that a person's Ctrl-C does to them.
  void signal(int signal) const;

  // Waits up to 60 s for the program to end; none when it did not (it is
  // then stopped).
  std::optional<process::ExitStatus> wait();

 private:
  std::optional<process::Child> child_;
};

}  // namespace tarnel::testing
