#pragma once
// What a target's build left in its output folder: every file and link
// found there, with the mode a player's computer gives it, and which of
// them is the file to start. The walk refuses what could not be laid out on
// a player's computer or should never reach one: names that are not text,
// links that lead out of the build, pipes and devices, and the git and
// Tarnel folders a build that copies the project would carry along.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "platform/file_status.h"
#include "project/config.h"

namespace tarnel::verbs::ossel::release {

// A target's output folder holds at most this many files.
inline constexpr std::size_t kMaxBuildFiles = 1048576;

struct Found {
  std::string path;            // relative to the output folder, "/" between parts
  std::filesystem::path disk;  // where it is
  std::uint16_t mode = 0;      // 0100644, 0100755 or 0120000
  std::string link_target;     // for a link
  platform::FileStatus status;  // read without following a link, before any byte
};

// In the order the folder listings gave them.
using FoundList = std::vector<Found>;

// Adds every entry under `folder` to `found`, paths beginning with
// `prefix` (empty at the top). A file is a program (0100755) when it has an
// execute bit and begins like one: ELF, "#!", "MZ" or Mach-O. macOS's own
// files are passed over without a word.
TarnelResult<void> walk_output(const project::ReleaseTarget& target, const std::filesystem::path& folder,
                               std::string_view prefix, FoundList& found);

// The path of the file the target starts: its launch when that is a file
// found, else the program of the app bundle the launch names (by its
// Info.plist, else by the bundle's name, else the bundle's only program).
std::optional<std::string> launch_path(const project::ReleaseTarget& target, const std::filesystem::path& output,
                                       const FoundList& found);

}  // namespace tarnel::verbs::ossel::release
