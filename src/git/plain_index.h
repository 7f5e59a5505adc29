#pragma once
// Whether a repository's index and settings are of the plain kind that
// git reads and writes the same whichever of its commands walks the
// folder: no submodule, no cache of untracked folders, no file system
// monitor, no split, sparse or case-blind index, and SHA-1 ids. Work that
// hands git only part of what one walk of the folder would find (staging
// by path, a status read in parts) is done only on such an index.

#include <filesystem>
#include <string_view>

namespace tarnel::git {

// `listing`: every setting as "config -z --list" gives them; `index`: the
// index file, read here. Not plain when git is pointed at another index,
// or there is no index yet.
bool plain_index(std::string_view listing, const std::filesystem::path& index);

}  // namespace tarnel::git
