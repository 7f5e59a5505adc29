#pragma once
// The project file, "tarnel.json" in a game's folder: the main branch and
// remote, the Roblox project file, the checks a ship runs and those it
// skips, the formatter, how shipping goes, and how builds are made for a
// release. A missing file gives the defaults; a file that is there but
// wrong stops the operation with a message naming the key at fault.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "json/json.h"

namespace tarnel::project {

inline constexpr std::string_view kProjectFileName = "tarnel.json";

// One check as the project file writes it.
struct CheckSetting {
  std::string name;                 // shown in reports, matched by "skip"
  std::string run;                  // the shell command
  std::vector<std::string> inputs;  // files and folders that decide the result, as written
  bool cache = true;                // whether a pass may be reused

  friend bool operator==(const CheckSetting&, const CheckSetting&) = default;
};

struct Format {
  std::string run;                                // the formatter's shell command
  std::vector<std::string> extensions;            // the extensions it formats
  std::optional<std::vector<std::string>> paths;  // files and folders it formats

  friend bool operator==(const Format&, const Format&) = default;
};

enum class FormatChoice : std::uint8_t {
  Default,  // no "format": the project kind's default applies
  Off,      // "format": false
  Own,      // "format": { ... }
};

enum class ShipBy : std::uint8_t { Merge, PullRequest };

struct ReleaseTarget {
  std::string name;  // "windows", "macos", "linux", "web" or "any"
  std::optional<std::string> build;
  std::vector<std::string> args;
  std::string output;  // the build's folder, without trailing "/"
  std::string launch;  // the file in it to start, without trailing "/"

  friend bool operator==(const ReleaseTarget&, const ReleaseTarget&) = default;
};

struct ReleaseSetting {
  std::vector<std::string> public_channels = {"live"};
  std::vector<ReleaseTarget> targets;  // in the order written, at least one

  friend bool operator==(const ReleaseSetting&, const ReleaseSetting&) = default;
};

struct ProjectConfig {
  std::optional<std::string> main;
  std::optional<std::string> remote;
  std::optional<std::string> project;  // the Roblox project file, game-relative
  // Absent: the defaults of the project kind; empty: no checks of its own.
  std::optional<std::vector<CheckSetting>> checks;
  std::vector<std::string> skip;
  FormatChoice format_choice = FormatChoice::Default;
  Format format;  // when format_choice is Own
  ShipBy ship = ShipBy::Merge;
  std::optional<ReleaseSetting> release;

  friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

// Reads "tarnel.json" in `game_folder` only.
TarnelResult<ProjectConfig> load_config(const std::filesystem::path& game_folder);

// The settings from the file's bytes (decoded with replacement characters).
TarnelResult<ProjectConfig> read_config(std::string_view bytes);

// The value of "release", or the problem as a phrase.
std::expected<ReleaseSetting, std::string> release_setting(const Json& value);

// One entry of "checks" whose name and command are read already.
TarnelResult<CheckSetting> check_setting(const Json& entry, std::string name, std::string run);

}  // namespace tarnel::project
