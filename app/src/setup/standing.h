#pragma once
// What the set-up panel shows as its rows: git, Git LFS and GitHub. Each
// check answers no instead of failing; the panel runs them off the UI
// thread, since they wait for other programs.

#include <expected>

#include "app/setup/github_sign_in.h"

namespace tarnel::app::setup {

struct Standing {
  GitHubState github;
  bool git = false;
  bool git_lfs = false;  // never without git
};

enum class Installing { Done, Apple };

Standing look();
bool git_installed();
bool git_lfs_installed();

// Where no installer can be opened for the user (Linux), a git still
// missing is a problem that names the packages to install.
std::expected<Installing, Problem> install_git();

}  // namespace tarnel::app::setup
