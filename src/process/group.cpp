/*
 * Signals a child's process group and polls its leader without blocking or reaping.
 */
#include "process/group.h"

#include <cerrno>
#include <csignal>

#include <sys/wait.h>

#include "platform/os_error.h"

namespace tarnel::process {

void signal_group(pid_t leader, int signal) {
  // A negative id means the group; failing that, the leader alone.
  if (::kill(-leader, signal) != 0) ::kill(leader, signal);
}

std::expected<bool, std::error_code> has_ended(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      // waitid also returns 0 while the child runs, leaving si_pid zero.
      return info.si_pid != 0;
    }
    if (errno != EINTR) return std::unexpected(platform::last_error());
  }
}

}  // namespace tarnel::process
