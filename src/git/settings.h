#pragma once
// Addresses named in the git integration's hints. They are settings: a
// build for another distribution may point them elsewhere.

#include <string_view>

namespace tarnel::git {

inline constexpr std::string_view kInstallGitHint =
    "Install Git from https://git-scm.com/downloads, then try again.";
inline constexpr std::string_view kUpdateGitHint =
    "Update Git from https://git-scm.com/downloads, then try again.";
inline constexpr std::string_view kGitLfsHomePage = "https://git-lfs.com";

}  // namespace tarnel::git
