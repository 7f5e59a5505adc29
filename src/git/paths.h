#pragma once
// The few path services of the git integration that the foundations need
// before the git handle itself exists: git's small per-user files and the
// files the system writes beside them.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarnel::git {

// The line that introduces the user's own rules inside a file we write.
inline constexpr std::string_view kOwnSettingsLine = "# From your own git settings:";

// Writes `text` to `target` only when the target does not hold it already.
// When `own_file` is given, names another file than `target` and holds more
// than white space, its text is appended under kOwnSettingsLine (an
// unreadable own file adds nothing). The write goes through a temporary file
// beside the target and a rename; the error is that of the write or rename.
std::expected<void, std::error_code> write_if_changed(
    const std::filesystem::path& target, std::string_view text,
    const std::optional<std::filesystem::path>& own_file);

// `path` joined to `folder` (an absolute `path` replaces it) with "." and
// ".." folded lexically; the disk is not consulted, so links are not
// followed. ".." at the root stays at the root.
std::filesystem::path resolve(const std::filesystem::path& folder,
                              const std::filesystem::path& path);

// git's per-user file `name` ("ignore", "attributes"): "git/<name>" under
// "XDG_CONFIG_HOME" when set and not empty, else under ".config" in the home
// folder; none without a home folder.
std::optional<std::filesystem::path> usual_own_file(std::string_view name);

}  // namespace tarnel::git
