#pragma once
// Two tests of a game path against the folder as it is on disk, neither of
// which follows a link.

#include <filesystem>
#include <string_view>

namespace tarnel::ossel {

// Whether every folder on the way to `path` (its parent, that one's parent,
// up to its first part) is a real folder in `folder`: a missing one, a link
// or a file in its place gives false. A path of one part gives true.
bool under_real_folders(const std::filesystem::path& folder, std::string_view path);

// Whether each part of `path` is found, byte for byte, among the names that
// listing its folder gives. On a file system that ignores letter case this
// tells a name from the same name in other letters.
bool exists_as_spelled(const std::filesystem::path& folder, std::string_view path);

}  // namespace tarnel::ossel
