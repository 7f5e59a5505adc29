/*
 * Finds which engines a game folder holds and composes the git texts that go with them. Detection
 * runs from detect to projects, which lists the folder, tests its names against each engine, and
 * does the same one level down. The attribute file is built the other way round, from
 * whole_file_extensions through default_attributes and attributes_file_text to write_defaults,
 * which puts it on disk. A new game's first files are instead joined from fixed texts. No state is
 * kept between calls, so the caller carries the engine list from detection to writing.
 */
#include "engine/engine.h"

#include <algorithm>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "git/paths.h"
#include "macos/macos.h"
#include "text/text.h"
#include "platform/try.h"

namespace tarnel::engine {
namespace {

// Extensions of the files git must keep whole instead of merging line by
// line; Unreal's assets are binary already, so it adds none.
std::span<const std::string_view> whole_file_extensions(Engine engine) {
  // The arrays are static because the returned span only points at them and has to outlive the
  // call.
  static constexpr std::string_view kUnity[] = {".unity", ".prefab"};
  static constexpr std::string_view kGodot[] = {".tscn"};
  static constexpr std::string_view kRoblox[] = {".rbxlx", ".rbxmx"};
  switch (engine) {
    case Engine::Unity:
      return kUnity;
    case Engine::Unreal:
      return {};
    case Engine::Godot:
      return kGodot;
    case Engine::Roblox:
      return kRoblox;
  }
  // Reached only by a value outside the enum, which then adds no extensions.
  return {};
}

bool has_name(std::span<const std::string> names, std::string_view wanted) {
  return std::find(names.begin(), names.end(), wanted) != names.end();
}

// A name with something before the extension.
bool has_named_extension(std::span<const std::string> names, std::string_view extension) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    // The strict size test drops a bare extension: "Game.uproject" counts, ".uproject" alone does
    // not.
    return n.size() > extension.size() && n.ends_with(extension);
  });
}

bool is_file_at(const std::filesystem::path& path) {
  // stat follows links, so a link to a regular file counts as a file here, unlike in
  // entry_is_folder.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry's own type; a link is not followed, and an entry whose type
// cannot be read counts as no folder.
bool entry_is_folder(DIR* dir, const dirent& entry) {
  // Some file systems leave d_type unknown; only then is the extra stat call paid for. It looks
  // the name up relative to the open directory, so no path has to be built.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> names_of(const std::vector<ListingEntry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const ListingEntry& e : entries) names.push_back(e.name);
  return names;
}

// One folder can add several projects, one for each engine whose test it passes. Nothing below
// this folder is searched.
void add_projects_in(const std::filesystem::path& folder, const std::string& folder_name,
                     std::vector<Project>& found) {
  const std::vector<std::string> names = names_of(listed(folder));
  for (Engine engine : kEngines) {
    if (is_project_in(engine, folder, names)) found.push_back({engine, folder_name});
  }
}

// The union driver keeps the added lines of both sides, so two computers that each add a line for
// a new file type do not clash over this file.
constexpr std::string_view kAttributesHeading =
    "# How this game's files are kept. Tarnel adds a line when a save meets a new kind of large file.\n"
    "/.gitattributes merge=union\n";

// These extensions match what whole_file_extensions gives for Unity, but the two lists are
// separate: a change to one does not reach the other.
constexpr std::string_view kUnityAttributes =
    "\n"
    "# A scene or a prefab is text, but two changed versions of one cannot be combined line by line.\n"
    "# Git keeps both whole and one is picked.\n"
    "*.unity merge=binary\n"
    "*.prefab merge=binary\n";

// The -text part turns line-ending conversion off, which would damage binary content.
constexpr std::string_view kUnrealAttributes =
    "\n"
    "# Unreal's assets and maps cannot be combined. They are kept as large files, with Git LFS.\n"
    "*.uasset filter=lfs diff=lfs merge=lfs -text\n"
    "*.umap filter=lfs diff=lfs merge=lfs -text\n";

// Git settles each attribute on its own, so the later *.tscn line sets the merge driver and leaves
// the line endings from the * line in force.
constexpr std::string_view kGodotAttributes =
    "\n"
    "# Godot writes its files with the same line endings on every computer.\n"
    "* text=auto eol=lf\n"
    "\n"
    "# A scene is text, but two changed versions of one cannot be combined line by line.\n"
    "# Git keeps both whole and one is picked.\n"
    "*.tscn merge=binary\n";

constexpr std::string_view kRobloxAttributes =
    "\n"
    "# A place or a model saved as XML is text, but two changed versions of one cannot be combined\n"
    "# line by line. Git keeps both whole and one is picked.\n"
    "*.rbxlx merge=binary\n"
    "*.rbxmx merge=binary\n";

constexpr std::string_view kUnityIgnore =
    "# What Unity makes again by itself. Each is beside Assets, whether the Unity project is\n"
    "# this folder or a folder inside it.\n"
    "/[Ll]ibrary/\n"
    "/*/[Ll]ibrary/\n"
    "/[Tt]emp/\n"
    "/*/[Tt]emp/\n"
    "/[Oo]bj/\n"
    "/*/[Oo]bj/\n"
    "/[Bb]uild/\n"
    "/*/[Bb]uild/\n"
    "/[Bb]uilds/\n"
    "/*/[Bb]uilds/\n"
    "/[Ll]ogs/\n"
    "/*/[Ll]ogs/\n"
    "/[Uu]ser[Ss]ettings/\n"
    "/*/[Uu]ser[Ss]ettings/\n"
    "/[Mm]emoryCaptures/\n"
    "/*/[Mm]emoryCaptures/\n"
    "/[Rr]ecordings/\n"
    "/*/[Rr]ecordings/\n"
    "# A folder of the game's own in Assets that happens to have one of those names is kept.\n"
    "!/[Aa]ssets/*/\n"
    "\n"
    "# What Unity and the code editors write for themselves.\n"
    ".vs/\n"
    ".idea/\n"
    ".vscode/\n"
    ".gradle/\n"
    "*.csproj\n"
    "*.sln\n"
    "*.suo\n"
    "*.user\n"
    "*.userprefs\n"
    "*.pidb\n"
    "*.booproj\n"
    "*.svd\n"
    "*.pdb\n"
    "*.mdb\n"
    "*.opendb\n"
    "*.VC.db\n"
    "sysinfo.txt\n"
    "crashlytics-build.properties\n"
    "\n"
    "# Builds of the game.\n"
    "*.apk\n"
    "*.aab\n"
    "*.unitypackage\n";

// Without a leading slash these folder names match at any depth, which is how they reach into each
// plugin.
constexpr std::string_view kUnrealIgnore =
    "# What Unreal makes again by itself, in the project and in each of its plugins.\n"
    "Binaries/\n"
    "DerivedDataCache/\n"
    "Intermediate/\n"
    "Saved/\n"
    "*_BuiltData.uasset\n"
    "\n"
    "# What Unreal and the code editors write for themselves.\n"
    ".vs/\n"
    ".idea/\n"
    ".vscode/\n"
    "*.sln\n"
    "*.suo\n"
    "*.sdf\n"
    "*.opensdf\n"
    "*.VC.db\n"
    "*.VC.opendb\n"
    "*.xcodeproj\n"
    "*.xcworkspace\n";

constexpr std::string_view kGodotIgnore =
    "# What Godot makes again by itself. What it builds for Android is in the Godot project's\n"
    "# android folder, whether the project is this folder or a folder inside it.\n"
    ".godot/\n"
    ".import/\n"
    "*.translation\n"
    "/android/\n"
    "/*/android/build/\n"
    "\n"
    "# Where Godot keeps the passwords a build is signed with.\n"
    "export_credentials.cfg\n"
    "\n"
    "# What Godot's C# writes for itself.\n"
    ".mono/\n"
    "data_*/\n"
    "mono_crash.*.json\n";

// Both lock patterns are needed: "*.rbxl.lock" does not match "Place.rbxlx.lock".
constexpr std::string_view kRobloxIgnore =
    "# What Roblox Studio and Rojo write for themselves.\n"
    "*.rbxl.lock\n"
    "*.rbxlx.lock\n"
    "sourcemap.json\n";

// Opens with a blank line because it is appended straight after an engine's own patterns.
constexpr std::string_view kIgnoreClosing =
    "\n"
    "# What a computer leaves in a folder for itself, and Blender's copy of a file's last save.\n"
    ".DS_Store\n"
    "._*\n"
    "__MACOSX/\n"
    "Thumbs.db\n"
    "*.blend1\n";

}  // namespace

std::string_view name(Engine engine) {
  switch (engine) {
    case Engine::Unity:
      return "Unity";
    case Engine::Unreal:
      return "Unreal";
    case Engine::Godot:
      return "Godot";
    case Engine::Roblox:
      return "Roblox";
  }
  return "";
}

std::vector<ListingEntry> listed(const std::filesystem::path& folder) {
  std::vector<ListingEntry> entries;
  // The pointer closes the directory on every way out, and does not call closedir when opendir
  // gave null.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return entries;
  // readdir gives nothing both at the end and on an error; either way the
  // entries read so far are what there is to go by.
  while (const dirent* entry = ::readdir(dir.get())) {
    // This view points into readdir's own buffer, which the next call may overwrite, so the name
    // is copied into the entry.
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    if (!text::is_utf8(entry_name) || macos::is_metadata(entry_name)) continue;
    entries.push_back({std::string(entry_name), entry_is_folder(dir.get(), *entry)});
  }
  return entries;
}

bool is_project_in(Engine engine, const std::filesystem::path& folder, std::span<const std::string> names) {
  switch (engine) {
    case Engine::Unity:
      // ProjectSettings alone is not enough: either Assets stands beside it or the version file
      // lies inside it. The disk is touched only when Assets is missing.
      return has_name(names, "ProjectSettings") &&
             (has_name(names, "Assets") || is_file_at(folder / "ProjectSettings" / "ProjectVersion.txt"));
    case Engine::Unreal:
      return has_named_extension(names, ".uproject");
    case Engine::Godot:
      return has_name(names, "project.godot");
    case Engine::Roblox:
      return has_named_extension(names, ".project.json");
  }
  return false;
}

// The folder itself is tested first, then its subfolders. The result can name one engine several
// times, once for each folder that holds such a project.
std::vector<Project> projects(const std::filesystem::path& folder) {
  std::vector<Project> found;
  const std::vector<ListingEntry> entries = listed(folder);
  const std::vector<std::string> names = names_of(entries);
  for (Engine engine : kEngines) {
    if (is_project_in(engine, folder, names)) found.push_back({engine, std::string()});
  }
  std::size_t searched = 0;
  for (const ListingEntry& entry : entries) {
    // Only folders really looked into use up the limit; files and names starting with a dot do
    // not. Which folders come first is up to the file system, as the sort happens later.
    if (searched == kMaxSearchedFolders) break;
    if (!entry.is_folder || entry.name.starts_with('.')) continue;
    ++searched;
    add_projects_in(folder / entry.name, entry.name, found);
  }
  // Projects were gathered folder by folder, so engines are mixed until here. With Godot at the
  // top and Unity in "a", the order becomes Unity "a", then Godot "". Within one engine the empty
  // name sorts first, so the top folder leads. detect relies on this grouping.
  std::stable_sort(found.begin(), found.end(), [](const Project& a, const Project& b) {
    if (a.engine != b.engine) return a.engine < b.engine;
    return a.folder < b.folder;
  });
  return found;
}

std::vector<Engine> detect(const std::filesystem::path& folder) {
  std::vector<Engine> engines;
  for (const Project& p : projects(folder)) {
    // Comparing with the last engine alone is enough, because projects returns equal engines side
    // by side.
    if (engines.empty() || engines.back() != p.engine) engines.push_back(p.engine);
  }
  return engines;
}

// Unity and Roblox together give four lines, Unreal alone gives an empty text. The list is taken
// as it comes: an engine named twice gets its lines twice.
std::string default_attributes(std::span<const Engine> engines) {
  std::string lines;
  for (Engine engine : engines) {
    for (std::string_view extension : whole_file_extensions(engine)) {
      lines += '*';
      lines += extension;
      lines += " merge=binary\n";
    }
  }
  return lines;
}

std::string attributes_file_text(std::span<const Engine> engines) {
  const std::string lines = default_attributes(engines);
  // Stops here for an empty list or Unreal alone, so the heading below has at least one engine to
  // name.
  if (lines.empty()) return lines;
  std::string names;
  for (Engine engine : engines) {
    // Unreal adds no lines, so the heading leaves it out: Unity, Unreal and Godot read as "Unity
    // and Godot".
    if (engine == Engine::Unreal) continue;
    if (!names.empty()) names += " and ";
    names += name(engine);
  }
  return "# Written by Tarnel, each time it runs, for a game made with " + names +
         ". Git reads this after the\n"
         "# game's own .gitattributes, which is the place to say otherwise: changes made here are lost.\n" +
         lines;
}

std::expected<std::optional<std::filesystem::path>, std::error_code> write_defaults(
    const std::filesystem::path& git_folder, std::span<const Engine> engines,
    const std::optional<std::filesystem::path>& own_attributes_file) {
  const std::string text = attributes_file_text(engines);
  // An empty optional is a success with nothing to write, distinct from an error code.
  if (text.empty()) return std::optional<std::filesystem::path>();
  const std::filesystem::path target = git_folder / kAttributesFileName;
  TARNEL_TRY(git::write_if_changed(target, text, own_attributes_file));
  return std::optional<std::filesystem::path>(target);
}

std::string gitignore(Engine engine) {
  std::string text;
  switch (engine) {
    case Engine::Unity:
      text = kUnityIgnore;
      break;
    case Engine::Unreal:
      text = kUnrealIgnore;
      break;
    case Engine::Godot:
      text = kGodotIgnore;
      break;
    case Engine::Roblox:
      text = kRobloxIgnore;
      break;
  }
  // The shared patterns follow whichever engine's text was chosen; a value outside the enum gets
  // them alone.
  return text + std::string(kIgnoreClosing);
}

// The heading comes first for each engine, so its union line for .gitattributes is present even
// where the engine's own lines concern other files.
std::string gitattributes(Engine engine) {
  std::string text(kAttributesHeading);
  switch (engine) {
    case Engine::Unity:
      return text + std::string(kUnityAttributes);
    case Engine::Unreal:
      return text + std::string(kUnrealAttributes);
    case Engine::Godot:
      return text + std::string(kGodotAttributes);
    case Engine::Roblox:
      return text + std::string(kRobloxAttributes);
  }
  return text;
}

}  // namespace tarnel::engine
