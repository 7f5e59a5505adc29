#pragma once
// The files macOS leaves in folders for itself. They are never part of a
// game: the system passes over them everywhere and lists them in the ignore
// file it hands to git. Files copied from a Mac carry them onto any system.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "names/macos_metadata.h"

namespace tarnel::macos {

// The metadata names live with the other name tests, below the layers that
// walk game folders; these are their names here.
inline constexpr const auto& kMetadataNames = names::kMacosMetadataNames;
inline bool is_metadata(std::string_view name) { return names::is_macos_metadata(name); }

// The ignore file's name in the git folder.
inline constexpr std::string_view kIgnoreFileName = "tarnel-ignore";

// The text of the ignore file, before the user's own rules are added.
std::string ignore_text();

// Writes "tarnel-ignore" in `git_folder` when its text changed, carrying the
// user's own global ignore file inside it, and gives its path: git's
// "core.excludesFile" is pointed at it in place of the user's file. `more`
// (whole lines) goes after ignore_text, before the user's own rules.
std::expected<std::filesystem::path, std::error_code> write_ignored(
    const std::filesystem::path& git_folder, const std::optional<std::filesystem::path>& own_file,
    std::string_view more = {});

// True when the folder holds nothing but ".DS_Store" and "._" files (or
// nothing); false when it cannot be listed, an entry cannot be read, or a
// name is not valid UTF-8.
bool is_empty_folder(const std::filesystem::path& folder);

// When is_empty_folder, removes those leftovers so the caller can remove the
// folder; otherwise does nothing. The first failure is returned.
std::expected<void, std::error_code> clear_empty_folder(const std::filesystem::path& folder);

}  // namespace tarnel::macos
