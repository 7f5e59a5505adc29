#pragma once
// Helpers for tests of large files kept with Git LFS on a team of clones:
// file contents that git takes for binary, contexts that keep progress
// reports, and pointers as Git LFS writes them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "support/game_team.h"

namespace tarnel::testing {

// `size` bytes with a NUL among the first few, different for each seed.
std::string binary_bytes(std::size_t size, char seed);

// The Git LFS pointer text of `content`.
std::string lfs_pointer_of(std::string_view content);

// A context on `repo` whose progress reports go to `reports`.
context::Context open_with_progress(GameTeam& team, const std::filesystem::path& repo,
                                    std::vector<std::optional<context::Progress>>& reports);

// The files in `folder` (not below it) whose names end in ".tmp".
std::vector<std::string> temporary_files_in(const std::filesystem::path& folder);

}  // namespace tarnel::testing
