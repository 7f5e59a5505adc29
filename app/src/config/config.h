#pragma once
// The per-user configuration folder of the application, "tarnel.game" in
// XDG_CONFIG_HOME (when set and not empty) or in ~/.config. A file missing
// there is copied from the folder an older release used, "tarnel", each
// time it is asked for while that one still holds it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnel::app::config {

// The path of a file of the configuration folder ("game-folder", "window",
// "notifications", "crash.log"); none without a home folder.
std::optional<std::filesystem::path> config_file(std::string_view name);

// Makes the folder that holds `file`, with its parents; a failure is left
// for the write that follows to meet.
void make_parent(const std::filesystem::path& file);

// The application's small state files are written whole and in place, and
// their failures ignored: nothing in them is essential.
void write_small_file(const std::filesystem::path& file, std::string_view text);

}  // namespace tarnel::app::config
