#pragma once
// A child's process group, as the stop of one child and the sweep of all of
// them at the program's end both reach it.

#include <chrono>
#include <expected>
#include <system_error>

#include <sys/types.h>

#include "process/process.h"

namespace tarnel::process {

// How long a group is given to end after SIGTERM before SIGKILL follows.
inline constexpr Duration kStopGrace = std::chrono::seconds(2);

// Sends `signal` to the leader's whole group. Failure is not an error: the
// wait that follows decides what happened.
void signal_group(pid_t leader, int signal);

// Whether the child has ended, without reaping it: a leader that is not
// reaped keeps its process and group id from being given to anyone else, so
// signalling the group stays safe.
std::expected<bool, std::error_code> has_ended(pid_t pid);

}  // namespace tarnel::process
