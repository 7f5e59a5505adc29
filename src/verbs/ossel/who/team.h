#pragma once
// Teammates' works in progress on a hosted game, as the server last listed
// them, and where each meets this folder's work: the files both change,
// which of them cannot be combined, and which would clash if combined now.
// Reads only: a trial combine writes no more than content to the per-user
// store.

#include <vector>

#include "verbs/foresight.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/who/mine.h"

namespace tarnel::verbs::ossel::who {

// A file larger than this on any side clashes without a trial combine.
inline constexpr std::uint64_t kMaxTrialLen = 33'554'432;

// Newest first (equal times in name order). Without `my`, no overlaps are
// looked for. Never fails: a work whose head cannot be read is left out,
// and a trial that fails counts as a clash.
std::vector<TeamWork> team(desk::Desk& desk, const MyWork* my);

}  // namespace tarnel::verbs::ossel::who
