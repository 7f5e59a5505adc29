// The engine inspections: generated folders saved in git, Unity's .meta
// files and Godot's .import and .uid files. Everything is decided from the
// paths and GUIDs of one version.

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "inspect/inspect.h"
#include "text/text.h"

namespace tarnel::inspect {
namespace {

constexpr std::string_view kUnityMetaHint =
    "Unity keeps each file's GUID, which everything that uses the file knows it by, in a .meta "
    "beside it. Without one, each computer makes its own. Open the project in Unity so it writes "
    "them, then ship again.";
constexpr std::string_view kUnityLeftOverHint =
    "A .meta with nothing beside it is left from a file that was deleted, or is not saved because "
    ".gitignore leaves it out. Delete the .meta, or save the file.";
constexpr std::string_view kUnityGuidHint =
    "A file copied outside Unity keeps the GUID of the one it was copied from, and Unity then gives "
    "one of them a new GUID on each computer, which breaks what used it. Delete the copy's .meta, "
    "and open Unity to make it a new one.";
constexpr std::string_view kGodotImportHint =
    "Godot keeps how a file is imported, and the ID scenes know it by, in a .import beside it. Open "
    "the project in Godot so it imports the file, then ship again.";
constexpr std::string_view kGodotUidHint =
    "Godot keeps the ID scenes know a script or shader by in a .uid beside it. Open the project in "
    "Godot so it writes one, then ship again.";

// Extensions whose files need a .import from the start.
constexpr std::array<std::string_view, 22> kImportedExtensions = {
    "png", "jpg", "jpeg", "webp", "svg", "tga", "bmp", "hdr", "exr", "ktx",  "dds",
    "wav", "ogg", "mp3",  "glb",  "gltf", "obj", "dae", "ttf", "otf", "woff", "woff2"};

// The names are in lower case because add_generated lower-cases a folder's name before it looks
// here, so "Library" is found as "library"; an entry with a capital would match nothing. The
// arrays are static because the returned span only points at them. Roblox gives an empty span, so
// no folder is reported for it.
std::span<const std::string_view> generated_names(Engine engine) {
  static constexpr std::string_view kUnity[] = {"library", "temp",   "obj",            "logs",
                                                "usersettings", "build", "builds", "memorycaptures",
                                                "recordings"};
  static constexpr std::string_view kUnreal[] = {"deriveddatacache", "intermediate", "saved"};
  static constexpr std::string_view kGodot[] = {".godot", ".import"};
  switch (engine) {
    case Engine::Unity:
      return kUnity;
    case Engine::Unreal:
      return kUnreal;
    case Engine::Godot:
      return kGodot;
    case Engine::Roblox:
      return {};
  }
  return {};
}

// With no folder the name stands alone: the game folder's own scope is "Assets", not "/Assets",
// which would match no game-relative path.
std::string joined(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

// The part of `path` after `folder` and "/" ("" folder: all of it).
std::string_view after(std::string_view folder, std::string_view path) {
  // `path` must lie under `folder`, as the paths from files_in and folders_in do, because the cut
  // skips the folder and one "/" unchecked. "game/Assets" and "game/Assets/a/b.png" leave
  // "a/b.png".
  return folder.empty() ? path : path.substr(folder.size() + 1);
}

// Under "Assets", "Assets/a.png" leaves "a.png" and is directly in it; "Assets/a/b.png" leaves
// "a/b.png", whose "/" shows it lies deeper.
bool directly_in(std::string_view folder, std::string_view path) {
  return after(folder, path).find('/') == std::string_view::npos;
}

// The text after the last "." of a path's name, lower-cased; none when the
// name has no "." or only a leading one.
std::string extension_of(std::string_view path) {
  std::string_view name = text::basename(path);
  std::size_t dot = name.rfind('.');
  // ".gdignore" has its only dot at 0 and so has no extension, while "Art/Hero.PNG" gives "png".
  if (dot == std::string_view::npos || dot == 0) return {};
  return text::lower(name.substr(dot + 1));
}

// The parameter does not hide the namespace: a name before "::" is looked up among namespaces and
// types only.
std::string_view engine_word(Engine engine) { return engine::name(engine); }

// The folders whose direct children add_generated tests. An Unreal project adds each folder that
// holds a .uplugin, so with "Game/Plugins/Foo/Foo.uplugin" the folder
// "Game/Plugins/Foo/Intermediate" is found as well as "Game/Intermediate".
std::vector<std::string> roots_of(Engine engine, std::string_view project, const Files& files) {
  std::vector<std::string> roots = {std::string(project)};
  if (engine != Engine::Unreal) return roots;
  for (const std::string& path : files.files_in(project)) {
    if (!path.ends_with(".uplugin")) continue;
    std::size_t slash = path.rfind('/');
    roots.push_back(slash == std::string::npos ? std::string() : path.substr(0, slash));
  }
  // Two .uplugin files in one folder, or one in the project folder itself, name the same root
  // twice, and its folders would be reported twice. Sorting comes first because unique drops only
  // neighbours that are equal.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

void add_generated(Engine engine, std::string_view project, const Files& files,
                   std::vector<Problem>& problems) {
  std::span<const std::string_view> names = generated_names(engine);
  for (const std::string& root : roots_of(engine, project, files)) {
    for (const std::string& folder : files.folders_in(root)) {
      // folders_in walks every depth, but a generated name counts only right under a root:
      // "Library" is reported, "Assets/Library" is the game's own folder.
      if (!directly_in(root, folder)) continue;
      std::string lowered = text::lower(text::basename(folder));
      if (std::find(names.begin(), names.end(), lowered) == names.end()) continue;
      auto in_it = files.files_in(folder);
      // Set iterators cannot be subtracted, so distance walks the range. It counts files at every
      // depth and is at least 1, since a folder is known only through a file below it.
      auto count = static_cast<std::uint64_t>(std::distance(in_it.begin(), in_it.end()));
      // The key holds the folder and not the count, so it stays the same problem when the number
      // of files in it changes.
      problems.push_back(
          {"generated:" + folder, folder + "/ is saved in git (" + text::plural(count, "file") + ").",
           std::string(engine_word(engine)) +
               " makes that folder again by itself, and copies saved in git clash on every computer. "
               "Add it to .gitignore, then take it out of git with: git rm -r --cached <folder>"});
    }
  }
}

// Unity leaves these out of its asset database, so they need no .meta.
bool unity_passes_over(std::string_view scope, std::string_view path) {
  // Each part below the scope is tested, so one hidden folder takes out everything under it:
  // "Assets/Art~/a.png" is passed over for "Art~". Parts of the scope's own path are not looked
  // at.
  for (std::string_view part : text::split(after(scope, path), '/')) {
    std::string lowered = text::lower(part);
    if (part.starts_with('.') || part.ends_with('~') || lowered == "cvs" || lowered.ends_with(".tmp")) {
      return true;
    }
  }
  return false;
}

// The folders Unity wants .meta files in: Assets, and each folder directly in Packages that has a
// package.json. Files such as "Packages/manifest.json" lie in no scope, so no .meta is asked for
// them. Assets is added untested, since a missing folder only gives empty walks.
std::vector<std::string> unity_scopes(std::string_view project, const Files& files) {
  std::vector<std::string> scopes = {joined(project, "Assets")};
  std::string packages = joined(project, "Packages");
  for (const std::string& folder : files.folders_in(packages)) {
    if (directly_in(packages, folder) && files.has_file(folder + "/package.json")) {
      scopes.push_back(folder);
    }
  }
  return scopes;
}

// Two walks, over files and then folders, report missing and left-over .meta files and gather
// GUIDs on the way; the GUIDs are compared once both are done. The scope folder itself is in
// neither walk, so no .meta is asked for it.
void check_unity_scope(std::string_view scope, const Files& files, std::vector<Problem>& problems) {
  std::map<std::string, std::vector<std::string>> by_guid;
  auto look_at = [&](const std::string& path, bool is_folder) {
    if (unity_passes_over(scope, path)) return;
    // Only a file can be a .meta here; a folder whose name ends in ".meta" is treated as any other
    // folder and needs its own.
    if (!is_folder && path.ends_with(".meta")) {
      std::string_view belongs = std::string_view(path).substr(0, path.size() - 5);
      // A .meta may belong to a file or a folder: "Assets/Art.meta" is in place when the folder
      // "Assets/Art" holds some file. A folder with no saved file is not in the list, so its .meta
      // counts as left over.
      if (!files.has_file(belongs) && !files.has_folder(belongs)) {
        problems.push_back({"left:" + path,
                            shown(path, false) + " is left over: " + shown(belongs, false) + " is not in the game.",
                            std::string(kUnityLeftOverHint)});
      }
      // A .meta with no GUID in the map takes no part in the comparison, rather than being grouped
      // under an empty GUID. A left-over one still does.
      if (auto guid = files.guids().find(path); guid != files.guids().end()) {
        by_guid[guid->second].push_back(path);
      }
      return;
    }
    if (!files.has_file(path + ".meta")) {
      problems.push_back({"meta:" + path, shown(path, is_folder) + " has no .meta file.",
                          std::string(kUnityMetaHint)});
    }
  };
  for (const std::string& path : files.files_in(scope)) look_at(path, false);
  for (const std::string& path : files.folders_in(scope)) look_at(path, true);
  for (const auto& [guid, metas] : by_guid) {
    if (metas.size() < 2) continue;
    // The key names the GUID and every .meta that has it, so when a third copy joins two, it is a
    // new problem. files_in walks in byte order, which keeps the key the same for the same set of
    // files.
    std::string key = "guid:" + guid;
    for (const std::string& meta : metas) key += ":" + meta;
    std::vector<std::string> metas_shown;
    for (const std::string& meta : metas) metas_shown.push_back(shown(meta, false));
    problems.push_back({std::move(key), text::and_list(metas_shown) + " have the same GUID, " + guid + ".",
                        std::string(kUnityGuidHint)});
  }
}

// Files a Godot project imports: none whose path has a hidden part, and
// none under a folder that holds ".gdignore".
std::vector<std::string_view> godot_candidates(std::string_view project, const Files& files) {
  // These views, like the candidates returned, point into the strings `files` owns, so it must
  // outlive them.
  std::set<std::string_view> ignored_folders;
  for (const std::string& path : files.files_in(project)) {
    if (text::basename(path) != ".gdignore") continue;
    std::size_t slash = path.rfind('/');
    ignored_folders.insert(slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash));
  }
  auto ignored = [&](std::string_view path) {
    // Climbs from the file's own folder to the top: for "a/b/c.png" it tests "a/b", "a" and then
    // "". The parent is taken before the test, so "" is tested too, which is where a .gdignore in
    // the game folder itself is found.
    for (std::string_view folder = path; !folder.empty();) {
      std::size_t slash = folder.rfind('/');
      folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
      if (ignored_folders.contains(folder)) return true;
    }
    return false;
  };
  std::vector<std::string_view> candidates;
  for (const std::string& path : files.files_in(project)) {
    auto parts = text::split(after(project, path), '/');
    // Only the parts below the project are tested, so a project that itself lies under a hidden
    // folder still has its files looked at.
    bool hidden = std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.starts_with('.'); });
    if (!hidden && !ignored(path)) candidates.push_back(path);
  }
  return candidates;
}

// Handles one kind of side file, "import" or "uid", in two passes. The first must finish before
// the second starts, because it collects the extensions that the second demands side files for.
void check_godot_kind(std::string_view kind, const std::vector<std::string_view>& candidates,
                      const Files& files, std::vector<Problem>& problems) {
  std::string suffix = "." + std::string(kind);
  std::set<std::string, std::less<>> extensions;
  // For "uid" the set starts empty, so a project with no .uid file in place is not told that any
  // are missing.
  if (kind == "import") extensions.insert(kImportedExtensions.begin(), kImportedExtensions.end());
  for (std::string_view path : candidates) {
    if (!path.ends_with(suffix)) continue;
    std::string_view belongs = path.substr(0, path.size() - suffix.size());
    if (files.has_file(belongs)) {
      // A side file in place shows that its extension gets them in this project: once
      // "player.gd.uid" stands beside "player.gd", an "enemy.gd" without one is reported.
      if (std::string extension = extension_of(belongs); !extension.empty()) extensions.insert(extension);
      continue;
    }
    problems.push_back({"left:" + std::string(path),
                        shown(path, false) + " is left over: " + shown(belongs, false) + " is not in the game.",
                        "A " + suffix + " with nothing beside it is left from a file that was deleted, or is "
                        "not saved because .gitignore leaves it out. Delete the " + suffix + ", or save the file."});
  }
  std::string_view hint = kind == "import" ? kGodotImportHint : kGodotUidHint;
  for (std::string_view path : candidates) {
    std::string extension = extension_of(path);
    // Side files need no side file of their own, even if their extension got into the set.
    if (extension == "uid" || extension == "import" || !extensions.contains(extension)) continue;
    if (files.has_file(std::string(path) + suffix)) continue;
    problems.push_back({std::string(kind) + ":" + std::string(path),
                        shown(path, false) + " has no " + suffix + " file.", std::string(hint)});
  }
}

}  // namespace

std::vector<Problem> check_engine_sidecars(Engine engine, std::string_view project_folder,
                                           const Files& files) {
  std::vector<Problem> problems;
  add_generated(engine, project_folder, files, problems);
  // Unreal and Roblox have no side files to check, so they end with what add_generated found.
  if (engine == Engine::Unity) {
    for (const std::string& scope : unity_scopes(project_folder, files)) {
      check_unity_scope(scope, files, problems);
    }
  } else if (engine == Engine::Godot) {
    // Both kinds judge the same candidates, so the hidden and ignored paths are worked out once.
    std::vector<std::string_view> candidates = godot_candidates(project_folder, files);
    for (std::string_view kind : {"import", "uid"}) check_godot_kind(kind, candidates, files, problems);
  }
  return problems;
}

}  // namespace tarnel::inspect
