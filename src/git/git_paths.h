#pragma once
// Where git keeps the folders of a rebase in progress and the hooks it
// runs, asked in one run: "git rev-parse --git-path" follows worktrees and
// "core.hooksPath", which a path joined by hand would not. The same
// question every time, so that a handle keeping answers asks it once.

#include <filesystem>

#include "error/error.h"
#include "git/git.h"

namespace tarnel::git {

struct GitPaths {
  std::filesystem::path rebase_merge;
  std::filesystem::path rebase_apply;
  std::filesystem::path hooks;
};

// The paths resolved against the handle's folder; whether they exist is
// not tested.
TarnelResult<GitPaths> git_paths(const Git& git);

}  // namespace tarnel::git
