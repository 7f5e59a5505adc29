#pragma once
// git's lock files: "index.lock", "HEAD.lock", a ref's ".lock". git makes
// one to change the file beside it, and a run that finds one there stops
// with the advice to remove it by hand, which loses the other run's work
// while that run still goes on. These words tell the two cases apart.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::git {

// For the error output of a failed run in the repository at `folder`: when
// git stopped at a lock file, whether another run is using the folder or a
// run that crashed left the file behind (and which file); nothing for any
// other complaint.
std::optional<std::string> lock_in_the_way(std::string_view complaint,
                                           const std::filesystem::path& folder);

}  // namespace tarnel::git
