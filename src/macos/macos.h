#pragma once
// The files macOS leaves in folders for itself. They are never part of a
// game: the system passes over them everywhere and lists them in the ignore
// file it hands to git. Files copied from a Mac carry them onto any system.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarnel::macos {

// In the order they are written to the ignore file. "Icon\r" really ends
// with a carriage return.
inline constexpr std::array<std::string_view, 15> kMetadataNames = {
    ".DS_Store",
    ".AppleDouble",
    ".LSOverride",
    "Icon\r",
    ".DocumentRevisions-V100",
    ".fseventsd",
    ".Spotlight-V100",
    ".TemporaryItems",
    ".Trashes",
    ".VolumeIcon.icns",
    ".com.apple.timemachine.donotpresent",
    ".AppleDB",
    ".AppleDesktop",
    ".apdisk",
    "__MACOSX",
};

// The ignore file's name in the git folder.
inline constexpr std::string_view kIgnoreFileName = "tarnel-ignore";

// One of kMetadataNames exactly (case matters), or an AppleDouble companion:
// a name of at least two characters that begins with "._".
bool is_metadata(std::string_view name);

// The text of the ignore file, before the user's own rules are added.
std::string ignore_text();

// Writes "tarnel-ignore" in `git_folder` when its text changed, carrying the
// user's own global ignore file inside it, and gives its path: git's
// "core.excludesFile" is pointed at it in place of the user's file.
std::expected<std::filesystem::path, std::error_code> write_ignored(
    const std::filesystem::path& git_folder, const std::optional<std::filesystem::path>& own_file);

// True when the folder holds nothing but ".DS_Store" and "._" files (or
// nothing); false when it cannot be listed, an entry cannot be read, or a
// name is not valid UTF-8.
bool is_empty_folder(const std::filesystem::path& folder);

// When is_empty_folder, removes those leftovers so the caller can remove the
// folder; otherwise does nothing. The first failure is returned.
std::expected<void, std::error_code> clear_empty_folder(const std::filesystem::path& folder);

}  // namespace tarnel::macos
