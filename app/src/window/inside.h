#pragma once
// Names that other computers tell (locks, overlaps, presence) are joined to
// the game folder only when they stay in it: a game path by the core's
// rules, and no folder along the way a link that leads out of the game.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnel::app::window {

// The folder joined with the name; none when the name leaves the game.
std::optional<std::filesystem::path> inside(const std::filesystem::path& game, std::string_view name);

// Whether the folder, with its links resolved, lies in the game.
bool folder_inside(const std::filesystem::path& game, const std::filesystem::path& folder);

}  // namespace tarnel::app::window
