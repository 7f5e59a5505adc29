#pragma once
// The process groups of the children that are running, by their leaders'
// ids: listed from just after a child starts until just before it is
// reaped, so that a program ending on a signal can end every one of them.

#include <sys/types.h>

#include "platform/live_set.h"

namespace tarnel::process {

using GroupSet = platform::LiveSet<pid_t>;

GroupSet& live_groups();

// Closes the list, so that no child starts from now on, and ends every
// group on it: SIGTERM, up to kStopGrace for the leaders to end, then
// SIGKILL to whatever of the groups is left. The leaders are not reaped:
// the threads that own them no longer reap either (see
// wait_for_program_end), so their group ids stay reserved throughout.
void end_live_groups();

// Waits until a signal ends the program; for a thread that comes to start
// or reap a child after end_live_groups has begun, whose child is now the
// sweep's business. Only pause(), so a signal handler may call it too.
[[noreturn]] void wait_for_program_end();

}  // namespace tarnel::process
