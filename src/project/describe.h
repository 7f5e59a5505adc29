#pragma once
// What a game's project file and folder lead to: the checks a ship runs (the
// project's own, or Rojo, selene and StyLua for a Roblox project that names
// none, then the system's inspections, less those skipped), the formatter
// to offer, and the Roblox project file and source folders in use.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "inspect/inspection.h"
#include "project/config.h"
#include "project/shell.h"

namespace tarnel::project {

// One check a ship runs: a shell command, or an inspection of the files.
struct Check {
  std::string name;
  std::string run;                  // empty for an inspection
  std::vector<std::string> inputs;  // empty for defaults and inspections
  std::optional<inspect::Inspection> inspection;
  std::optional<std::string> tool;  // a command check whose tool is missing is skipped
  bool cache = true;

  static Check command(std::string name, std::string run, std::optional<std::string> tool) {
    return Check{std::move(name), std::move(run), {}, std::nullopt, std::move(tool), true};
  }

  friend bool operator==(const Check&, const Check&) = default;
};

struct ProjectDescription {
  std::vector<std::string> source_dirs;  // sorted, none inside another
  std::vector<Check> checks;
  std::optional<std::string> project_file;
  std::optional<Formatter> format;

  friend bool operator==(const ProjectDescription&, const ProjectDescription&) = default;
};

// Reads the folder, changes nothing and never fails: what cannot be read
// counts as absent.
ProjectDescription describe_project(const std::filesystem::path& game_folder, const ProjectConfig& config);

// The Roblox project file: the setting, else "default.project.json", else
// the first "*.project.json" in byte order; game-relative.
std::optional<std::string> find_project_file(const std::filesystem::path& game_folder, const ProjectConfig& config);

// The folders that the project file's "$path" entries name inside the game
// folder, else "src" when there is one.
std::vector<std::string> source_dirs(const std::filesystem::path& game_folder,
                                     const std::optional<std::string>& project_file);

}  // namespace tarnel::project
