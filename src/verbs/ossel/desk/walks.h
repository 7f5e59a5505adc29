#pragma once
// Walks over a hosted game's history. Every walk reads at most a fixed
// number of commits, so that a long history costs a bounded time; a walk
// that reaches its bound is no error and answers from what it read.
//
// Two kinds of walk: along main's first parents (commits_since), and
// through the saves of works (is_ancestor, common_ancestor), which never go
// past a commit of main (one without a base) and so stay short however long
// main grows. The latter skip a commit the server no longer keeps; every
// other failure to read a commit ends the walk with its error.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::desk {

// The most commits commits_since reads.
inline constexpr std::size_t kMaxMainWalk = 100000;
// The most commits is_ancestor reads.
inline constexpr std::size_t kMaxAncestorWalk = 100000;
// The most commits common_ancestor reads from each side.
inline constexpr std::size_t kMaxCommonWalk = 99999;

using IdCommit = std::pair<cas::Hash32, Commit>;

// The commits from main's newest known commit back along first parents to
// `stop`, newest first; `stop` itself never among them. A `stop` off that
// line gives the whole line down to its first commit, or the bound.
TarnelResult<std::vector<IdCommit>> commits_since(Desk& desk, const cas::Hash32& stop);

// Whether `target` is `start` or in its history through saves of works.
TarnelResult<bool> is_ancestor(Desk& desk, const cas::Hash32& target, const cas::Hash32& start);

// A commit in the history of both, found breadth first from `b`; nothing
// when the two share none within the bounds.
TarnelResult<std::optional<cas::Hash32>> common_ancestor(Desk& desk, const cas::Hash32& a,
                                                         const cas::Hash32& b);

// The one with the smaller `number` (on main, the earlier); `a` when the
// numbers are equal, as they are for two saves.
TarnelResult<cas::Hash32> later_commit(Desk& desk, const cas::Hash32& a, const cas::Hash32& b);

}  // namespace tarnel::verbs::ossel::desk
