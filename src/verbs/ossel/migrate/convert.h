#pragma once
// Turning a git-kept game's history into hosted commits: one commit for
// every git commit, its tree made from its first parent's by the commit's
// changes, with what git does not say worked out from the shape of the
// history (the kind of each version, its number on main, the main version a
// piece of work starts from). Then, for each branch that moves, one more
// commit at its tip that opens the piece of work. Everything made is stored
// in the per-user commit cache; sending it is the caller's.
//
// A commit on main's first-parent line is a ship (an undo when it carries
// the trailer "Tarnel-Undo", a begin when it has no parent), numbered one
// past its first parent. Off that line it is a save, or a combine when it
// merges; its base is the newest version of main's line that its parents
// lead to, so a history that never meets main's line has none and stays in
// git.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "git/git.h"
#include "ossel/commit.h"
#include "verbs/ossel/migrate/blobs.h"
#include "verbs/ossel/migrate/history.h"

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::verbs::ossel::migrate {

// A converted commit's modified targets stop at this many paths.
inline constexpr std::size_t kMaxMovedTargets = 5000;

// One branch to move: its name and tip commit id.
struct Branch {
  std::string name;
  std::string tip;
};

// A branch that became a piece of work.
struct MovedWork {
  std::string name;
  cas::Hash32 id;
  tarnel::ossel::Commit commit;
  bool sent = false;  // whether the server took the work's ref
};

struct Conversion {
  // Git commit id to the hosted commit made for it.
  std::unordered_map<std::string, std::pair<cas::Hash32, tarnel::ossel::Commit>> commits;
  std::vector<cas::Hash32> made;  // every hosted id, in the order made
  std::uint64_t ships = 0;        // the commits of main's first-parent line
  std::set<std::string> skipped;  // paths left out of the trees, git's bytes
  std::vector<MovedWork> works;   // in the branch list's order
  // Branches with no history in common with main, which stay with git.
  std::vector<std::string> unrelated;
};

// Converts the history (parents before children) with the content read
// into `blobs`. Main's tip, or a branch's tip, that the history lacks is "A
// commit was lost on the way." (kind 13).
TarnelResult<Conversion> convert(const git::Git& git, tarnel::ossel::Ossel& handle,
                                 std::span<const Old> history, const BlobTable& blobs,
                                 std::string_view main_tip, std::span<const Branch> branches);

}  // namespace tarnel::verbs::ossel::migrate
