#pragma once
// A project's own tools: the shell that runs them with the tool managers'
// folders on its PATH, whether a tool runs at all (remembered once it
// does), its version, and the command that installs a project's tools.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"

namespace tarnel::project {

// The entries of "PATH" in order, then those of ".foreman/bin",
// ".aftman/bin" and ".rokit/bin" in the user's home folder that exist.
std::vector<std::filesystem::path> tool_path();

// "/bin/sh -c line", with "PATH" set to tool_path() when the home folder
// is known and the folders can be joined into one value.
process::Command tool_command(std::string_view line);

// Whether "{tool} --version" runs and exits with 0 within 30 seconds. A
// tool found once is not asked again in the process; a missing one is
// asked every time, so installing it takes effect at once.
bool tool_available(std::string_view tool);

// What "{tool} --version" prints, trimmed, when it exits with 0.
std::optional<std::string> tool_version(std::string_view tool);

// "rokit install", "aftman install" or "foreman install", by the first of
// their files in the game folder; nothing without one.
std::optional<std::string> install_command(const std::filesystem::path& game_folder);

// Forgets the tools found, for tests.
void forget_tools_found();

}  // namespace tarnel::project
