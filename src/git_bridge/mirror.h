#pragma once
// The code mirror: every version shipped to main is also published as a
// commit of the game's code files on the `main` branch of the address the
// person gave, for review tools and CI. The commit is written into a bare
// repository in the state folder, `.tarnel/mirror.git`, on top of whatever
// the address's `main` is, and pushed there with git.

#include <chrono>
#include <filesystem>
#include <span>
#include <string>

#include "cas/hash32.h"
#include "context/context.h"
#include "error/error.h"

namespace tarnel::git_bridge {

// How long one git run of the mirror may take.
inline constexpr std::chrono::seconds kMirrorTimeLimit{120};

std::filesystem::path mirror_path(const std::filesystem::path& game_folder);

// Mirrors the version just shipped when the folder has a mirror address;
// without one nothing is touched.
TarnelResult<void> after_ship(context::Context& context, const cas::Hash32& shipped);

// Runs git on the mirror repository with `words`, never asking for a
// password; its standard output. A failed run is "the mirror did not take
// it: " and the last line git complained with (passwords in addresses
// shown as "***").
TarnelResult<std::string> mirror_git(const std::filesystem::path& mirror, std::span<const std::string> words);

}  // namespace tarnel::git_bridge
