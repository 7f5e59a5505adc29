#pragma once
// The application's start: the crash hook is already in place when this
// runs. It reads what was remembered, opens the one main window where it
// was last left, and runs the GTK loop until the application quits.

#include <filesystem>
#include <optional>

namespace tarnel::app::window {

// The folder to open: the argument when it names a folder (following
// links), else the most recent remembered folder that still is one.
std::optional<std::filesystem::path> chosen_folder(const std::optional<std::filesystem::path>& argument,
                                                   const std::optional<std::filesystem::path>& last);

// Runs the application; its exit status.
int open(const std::optional<std::filesystem::path>& argument);

}  // namespace tarnel::app::window
