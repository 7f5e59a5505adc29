#pragma once
// The files macOS leaves in folders for itself. They are never part of a
// game: every layer that walks a game folder passes over them, and files
// copied from a Mac carry them onto any system.

#include <array>
#include <string_view>

namespace tarnel::names {

// In the order the ignore file lists them. "Icon\r" really ends with a
// carriage return.
inline constexpr std::array<std::string_view, 15> kMacosMetadataNames = {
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

// One of kMacosMetadataNames exactly (case matters), or an AppleDouble
// companion: a name of at least two characters that begins with "._".
bool is_macos_metadata(std::string_view name);

}  // namespace tarnel::names
