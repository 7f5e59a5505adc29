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

// The arguments git_paths runs git with, for a run that asks more beside
// them: git answers each option in turn, the three paths first.
Args git_paths_args();

// Gives the handle's memo, when it keeps answers, `paths` as git_paths'
// answer, so that git_paths asks no more: for paths that git gave in
// another run of this operation before anything could move them.
void keep_git_paths(const Git& git, const GitPaths& paths);

}  // namespace tarnel::git
