#pragma once
// Placing large files in the folder: while the project keeps large files
// with Git LFS, git leaves them as pointer files after every checkout,
// merge or fast-forward (its smudge filter runs in skip mode). place()
// fetches the objects this computer lacks and puts their content in place
// of the pointers, then tells git's index that those files are unchanged.

#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::large {

struct Placed {
  std::vector<std::string> placed;   // content put in place, in pointer order
  std::vector<std::string> missing;  // still pointers
  std::string detail;                // Git LFS's complaint when a fetch failed and files are missing
  bool lfs_missing = false;          // the project keeps large files but Git LFS is not here

  bool nothing_done() const { return placed.empty() && missing.empty() && detail.empty() && !lfs_missing; }
  friend bool operator==(const Placed&, const Placed&) = default;
};

// `marks`: whether the project marks large files, as git::marks_large
// answered it since the folder's files last moved; asked here when none.
TarnelResult<Placed> place(context::Context& context, std::optional<TarnelResult<bool>> marks = std::nullopt);

// Each path followed by one NUL byte, in order: a path list for git's
// standard input.
std::string nul_joined(const std::vector<std::string>& paths);

}  // namespace tarnel::verbs::large
