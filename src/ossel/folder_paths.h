#pragma once
// Tests of a game path against the folder as it is on disk, none of which
// follows a link.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnel::ossel {

// Whether every folder on the way to `path` (its parent, that one's parent,
// up to its first part) is a real folder in `folder`: a missing one, a link
// or a file in its place gives false. A path of one part gives true.
bool under_real_folders(const std::filesystem::path& folder, std::string_view path);

// The folder part of a path: "a/b" of "a/b/c", nothing of "c".
std::string_view parent_of(std::string_view path);

// When the folder of `path` is missing from `folder`, the highest missing
// folder on the way to it, under which no path can be there; nothing when
// the path's folder is there or cannot be looked at.
std::string missing_folder_above(const std::filesystem::path& folder, std::string_view path);

// Whether each part of `path` is found, byte for byte, among the names that
// listing its folder gives. On a file system that ignores letter case this
// tells a name from the same name in other letters.
bool exists_as_spelled(const std::filesystem::path& folder, std::string_view path);

}  // namespace tarnel::ossel
