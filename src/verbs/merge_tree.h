#pragma once
// git's in-memory merge, "git merge-tree --write-tree --no-messages -z":
// the tree two lines of history would merge into and the files that would
// clash, without a worktree, an index or a ref changing.
//
// The answer is read NUL-separated, so a path with a tab, a line feed or a
// quote in its name comes back whole:
//   <tree id> NUL
//   then, per clashing file, "<mode> <id> <stage> TAB <path>" NUL, or with
//   "--name-only" "<path>" NUL
// A further empty piece would open git's informational messages, which
// "--no-messages" leaves out; whatever follows one is not read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "git/git.h"

namespace tarnel::verbs {

struct MergedTree {
  std::string tree;                   // 40 or 64 lower-case hexadecimal digits
  std::vector<std::string> clashing;  // each path once, in git's order
  friend bool operator==(const MergedTree&, const MergedTree&) = default;
};

// Nothing unless the answer begins with a tree id and a NUL.
std::optional<MergedTree> read_merge_tree(std::string_view bytes, bool name_only);

struct MergeTreeRun {
  std::optional<int> code;  // absent when git was stopped
  std::optional<MergedTree> merged;
};

// Runs the merge of `ours` and `theirs`; only a git that cannot run is an
// error (exit 1 means the merge clashes).
TarnelResult<MergeTreeRun> merge_tree(const git::Git& git, std::string_view ours, std::string_view theirs,
                                      bool name_only);

}  // namespace tarnel::verbs
