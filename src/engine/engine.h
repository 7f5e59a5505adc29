#pragma once
// The game engines the system serves: which of them a game folder holds, and
// the texts it writes for git per engine (a new game's first .gitignore and
// .gitattributes, and the attribute file it rewrites in the git folder at
// the start of every operation on a git-kept game).

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnel {

// In the order of detection and of sorting.
enum class Engine : std::uint8_t { Unity, Unreal, Godot, Roblox };

namespace engine {

inline constexpr std::array<Engine, 4> kEngines = {Engine::Unity, Engine::Unreal, Engine::Godot, Engine::Roblox};

// The attribute file's name in the git folder.
inline constexpr std::string_view kAttributesFileName = "tarnel-attributes";

// At most this many folders inside the searched one are looked into.
inline constexpr std::size_t kMaxSearchedFolders = 200;

struct ListingEntry {
  std::string name;
  bool is_folder = false;  // by the entry's own type: a link is no folder

  friend bool operator==(const ListingEntry&, const ListingEntry&) = default;
};

// An engine's project: in the searched folder itself (empty folder name) or
// in a folder directly inside it.
struct Project {
  Engine engine;
  std::string folder;

  friend bool operator==(const Project&, const Project&) = default;
};

// "Unity", "Unreal", "Godot", "Roblox".
std::string_view name(Engine engine);

// The folder's entries in the order the file system gives them, leaving out
// names that are not UTF-8 and macOS's leftovers. A folder that cannot be
// read gives an empty list; detection never fails.
std::vector<ListingEntry> listed(const std::filesystem::path& folder);

// Whether `folder`, whose entries have the names `names`, is a project of
// `engine`. Only Unity looks further into the folder (for its version file).
bool is_project_in(Engine engine, const std::filesystem::path& folder, std::span<const std::string> names);

// The projects in the folder and in the first 200 folders directly inside
// it whose names do not begin with ".", sorted by engine, then folder name.
std::vector<Project> projects(const std::filesystem::path& folder);

// The engines of `projects`, each once, in engine order.
std::vector<Engine> detect(const std::filesystem::path& folder);

// "*.unity merge=binary" and the like, one line per extension whose files
// git must keep whole, for each engine in the list's order.
std::string default_attributes(std::span<const Engine> engines);

// The text of the attribute file for `engines`: two comment lines naming the
// engines, then default_attributes. Empty when the engines add no lines.
std::string attributes_file_text(std::span<const Engine> engines);

// Writes the attribute file into the git folder when its text changed,
// carrying the user's own attributes file inside it, and gives its path;
// gives nothing, writing nothing, when the engines add no attribute lines.
std::expected<std::optional<std::filesystem::path>, std::error_code> write_defaults(
    const std::filesystem::path& git_folder, std::span<const Engine> engines,
    const std::optional<std::filesystem::path>& own_attributes_file);

// A new game's first .gitignore and .gitattributes.
std::string gitignore(Engine engine);
std::string gitattributes(Engine engine);

}  // namespace engine
}  // namespace tarnel
