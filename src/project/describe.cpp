/*
 * Works out what a ship does with one game from its settings and its folder. describe_project
 * finds the project file first, because the source folders are read out of it, and hands those
 * folders on to the formatter and the default checks. Configured checks replace the defaults as a
 * whole, inspections are appended in both cases, and the skip list is applied last so that it
 * reaches all of them.
 */
#include "project/describe.h"

#include <algorithm>
#include <set>

#include <dirent.h>

#include "git/paths.h"
#include "macos/macos.h"
#include "platform/file_io.h"
#include "platform/file_kind.h"
#include "text/text.h"

namespace tarnel::project {
namespace {

constexpr std::string_view kDefaultProjectFile = "default.project.json";
constexpr std::string_view kProjectFileEnding = ".project.json";

// Gives the bare names in the order readdir returns them, "." and ".." included, so the caller has
// to filter and order them. A folder that cannot be opened gives an empty list.
std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

// Depth first through arrays and objects, collecting what "$path" names.
void collect_paths(const Json& value, std::vector<std::string>& paths) {
  if (const Json::Array* elements = value.if_array()) {
    for (const Json& element : *elements) collect_paths(element, paths);
    return;
  }
  const Json::Object* members = value.if_object();
  if (members == nullptr) return;
  for (const auto& [key, member] : *members) {
    // The value of "$path" is a string or an object with a string under "optional"; other values
    // add nothing and are not searched further. {"a": {"$path": "src"}, "b": {"$path":
    // {"optional": "lib"}}} gives "src" and "lib".
    if (key != "$path") {
      collect_paths(member, paths);
    } else if (const std::string* path = member.if_string()) {
      paths.push_back(*path);
    } else if (const Json* optional = member.get("optional"); optional && optional->if_string()) {
      paths.push_back(*optional->if_string());
    }
  }
}

// `path` resolved against the game folder as "/"-joined components below
// it; nothing when it lies outside.
std::optional<std::string> inside(const std::filesystem::path& game_folder, const std::string& path) {
  std::filesystem::path base = git::resolve(game_folder, ".");
  std::filesystem::path resolved = git::resolve(game_folder, path);
  // Compared by whole components, so with the game in "/g/game" the path "/g/game2" is outside
  // although its text begins alike. "/g/game/src/ui" gives "src/ui", and the game folder itself
  // gives an empty string, which is not the same as nothing.
  auto [base_end, resolved_at] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  if (base_end != base.end()) return std::nullopt;
  std::string joined;
  for (auto part = resolved_at; part != resolved.end(); ++part) {
    if (!joined.empty()) joined += '/';
    joined += part->native();
  }
  return joined;
}

std::string quoted_folders(const std::vector<std::string>& dirs) {
  std::string line;
  for (const std::string& dir : dirs) line += (line.empty() ? "" : " ") + shell_quote(dir);
  return line;
}

std::optional<Formatter> formatter_of(const std::filesystem::path& game_folder, const ProjectConfig& config,
                                      const std::vector<std::string>& dirs) {
  switch (config.format_choice) {
    case FormatChoice::Off:
      return std::nullopt;
    case FormatChoice::Own: {
      Format format = config.format;
      // Only absent paths take the source folders; a list that is present but empty stays empty.
      // No tool is named for a project's own command, so format_paths runs it without asking for a
      // program first.
      if (!format.paths) format.paths = dirs;
      return Formatter{std::move(format), std::nullopt};
    }
    case FormatChoice::Default:
      break;
  }
  bool stylua = platform::has_entry(game_folder / "stylua.toml") || platform::has_entry(game_folder / ".stylua.toml");
  if (!stylua) return std::nullopt;
  return Formatter{Format{"stylua --respect-ignores", {".luau", ".lua"}, dirs}, "stylua"};
}

std::vector<Check> roblox_defaults(const std::filesystem::path& game_folder,
                                   const std::optional<std::string>& project_file,
                                   const std::vector<std::string>& dirs) {
  std::vector<Check> checks;
  if (project_file) {
    checks.push_back(Check::command(
        "Build", "rojo build " + shell_quote(*project_file) + " --output " + shell_quote("{tmp}/build.rbxl"),
        "rojo"));
  }
  // The commands below take the folders as arguments and would end without a path, so only the
  // build check, if there is one, remains.
  if (dirs.empty()) return checks;
  if (platform::has_entry(game_folder / "selene.toml")) {
    checks.push_back(Check::command("Lint", "selene " + quoted_folders(dirs), "selene"));
  }
  if (platform::has_entry(game_folder / "stylua.toml") || platform::has_entry(game_folder / ".stylua.toml")) {
    checks.push_back(Check::command("Formatting", "stylua --check " + quoted_folders(dirs), "stylua"));
  }
  return checks;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // The sizes are compared first because std::equal reads as many bytes of b as a has. Only A to Z
  // is lowered, so accented letters that differ in case stay different.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string> find_project_file(const std::filesystem::path& game_folder, const ProjectConfig& config) {
  if (config.project) return config.project;
  if (platform::has_entry(game_folder / kDefaultProjectFile)) return std::string(kDefaultProjectFile);
  std::vector<std::string> found;
  for (std::string& name : entry_names(game_folder)) {
    if (name.size() >= kProjectFileEnding.size() && name.ends_with(kProjectFileEnding) && text::is_utf8(name) &&
        !macos::is_metadata(name)) {
      found.push_back(std::move(name));
    }
  }
  if (found.empty()) return std::nullopt;
  // The smallest name makes the choice independent of the order readdir gives. Capitals have lower
  // byte values, so "B.project.json" comes before "a.project.json".
  return *std::min_element(found.begin(), found.end());
}

std::vector<std::string> source_dirs(const std::filesystem::path& game_folder,
                                     const std::optional<std::string>& project_file) {
  std::set<std::string> dirs;
  if (project_file) {
    std::vector<std::string> paths;
    if (auto bytes = platform::read_file(game_folder / *project_file)) {
      if (auto value = Json::parse(text::utf8_lossy(*bytes))) collect_paths(*value, paths);
    }
    for (const std::string& path : paths) {
      std::optional<std::string> below = inside(game_folder, path);
      // An empty result means that "$path" names the game folder itself; it is left out like a
      // path outside it.
      if (!below || below->empty()) continue;
      if (below->size() > 1 && below->starts_with("..")) continue;
      // A "$path" may also name a single file; only folders are kept, and the set sorts them and
      // drops repeats.
      if (platform::is_folder(game_folder / *below)) dirs.insert(std::move(*below));
    }
  }
  // Also reached when a project file was read but none of its paths passed the tests above.
  if (dirs.empty() && platform::is_folder(game_folder / "src")) dirs.insert("src");
  std::vector<std::string> outermost;
  for (const std::string& dir : dirs) {
    // The "/" test keeps neighbours apart: "src/ui" lies in "src" and is dropped, while "src2" has
    // a "2" at that place and stays.
    bool nested = std::any_of(dirs.begin(), dirs.end(), [&](const std::string& other) {
      return dir.size() > other.size() && dir.starts_with(other) && dir[other.size()] == '/';
    });
    if (!nested) outermost.push_back(dir);
  }
  return outermost;
}

ProjectDescription describe_project(const std::filesystem::path& game_folder, const ProjectConfig& config) {
  ProjectDescription description;
  description.project_file = find_project_file(game_folder, config);
  description.source_dirs = source_dirs(game_folder, description.project_file);
  description.format = formatter_of(game_folder, config, description.source_dirs);
  if (config.checks) {
    for (const CheckSetting& setting : *config.checks) {
      description.checks.push_back(Check{setting.name, setting.run, setting.inputs, std::nullopt, std::nullopt,
                                         setting.cache});
    }
  } else {
    description.checks = roblox_defaults(game_folder, description.project_file, description.source_dirs);
  }
  for (inspect::Inspection& inspection : inspect::project_inspections(game_folder)) {
    std::string name = inspection.name();
    description.checks.push_back(Check{std::move(name), "", {}, std::move(inspection), std::nullopt, true});
  }
  // Names must match whole apart from ASCII case: "lint" removes "Lint" but not "Lint all". An
  // entry that matches no check has no effect.
  std::erase_if(description.checks, [&](const Check& check) {
    return std::any_of(config.skip.begin(), config.skip.end(),
                       [&](const std::string& skipped) { return same_ignoring_ascii_case(check.name, skipped); });
  });
  return description;
}

}  // namespace tarnel::project
