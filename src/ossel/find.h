#pragma once
// Which folder, if any, holds a hosted game: the one whose state folder
// `.tarnel` holds `head` as a regular file.

#include <filesystem>
#include <optional>

namespace tarnel::ossel {

// `path` itself, then each folder above it, as written (links are not
// resolved); the first that holds a hosted game, or nothing.
std::optional<std::filesystem::path> find(const std::filesystem::path& path);

}  // namespace tarnel::ossel
