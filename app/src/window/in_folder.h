#pragma once
// The file watcher's name filter: the paths it reports are absolute, the
// window speaks of game-relative names.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::app::window {

// The game-relative names ("/" between parts) of the paths that lie in
// `folder`, each once, in the order they first came. Paths outside the
// folder, inside the tool's own folders (".git", ".tarnel") or naming a
// system's metadata file anywhere along them are left out.
std::vector<std::string> in_folder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& paths);

// The text after the last "/", or the whole text without one.
std::string_view last_path_part(std::string_view path);

}  // namespace tarnel::app::window
