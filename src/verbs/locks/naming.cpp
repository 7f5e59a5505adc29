/*
 * Turns what a person typed into the candidate paths it may mean. typed_path first trims the name
 * and strips the game folder from an absolute one; named then tries it against the candidates as a
 * whole path, as a folder and as a path's ending, stopping at the first of these that matches. The
 * kind it returns tells the caller which case was met, and ambiguous_name_error words the refusal
 * for several.
 */
#include "verbs/locks/naming.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "text/text.h"
#include "verbs/wording.h"

namespace tarnel::verbs::locks {
namespace {

namespace fs = std::filesystem;

// The non-empty parts of a path between its slashes.
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::string_view part : text::split(path, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::string joined_from(const std::vector<std::string_view>& parts, std::size_t first) {
  std::string joined;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (!joined.empty()) joined += '/';
    joined += parts[i];
  }
  return joined;
}

// How many leading parts of `typed` name the game folder: compared part by
// part as written, else by what they lead to on disk, since a person may
// type the folder through a link the repository's own path resolves.
std::optional<std::size_t> game_parts_in(const fs::path& folder, const std::vector<std::string_view>& typed) {
  std::vector<std::string_view> game = parts_of(folder.native());
  // The size test must come first: std::equal reads as many typed parts as the game has and would
  // run past the end of a shorter list.
  if (game.size() <= typed.size() && std::equal(game.begin(), game.end(), typed.begin())) return game.size();
  std::string prefix;
  for (std::size_t count = 1; count <= typed.size(); ++count) {
    prefix += "/" + std::string(typed[count - 1]);
    std::error_code error;
    // A prefix that cannot be looked up sets `error` and is passed over, so the shortest one that
    // leads to the folder wins.
    if (fs::equivalent(prefix, folder, error) && !error) return count;
  }
  return std::nullopt;
}

}  // namespace

std::string typed_path(const context::Context& context, std::string_view typed) {
  std::string path(text::trim(typed));
  if (path.starts_with('/')) {
    std::vector<std::string_view> parts = parts_of(path);
    // With the game in /games/demo, "/games/demo/art/a.png" has two leading game parts and becomes
    // "art/a.png"; the folder itself becomes an empty string, which named answers with Nothing.
    if (auto game = game_parts_in(context.folder, parts)) path = text::utf8_lossy(joined_from(parts, *game));
  }
  if (path.starts_with("./")) path.erase(0, 2);
  while (path.ends_with('/')) path.pop_back();
  return path;
}

Named named(const std::vector<std::string>& candidates, std::string_view name) {
  Named found;
  if (name.empty()) return found;
  for (const std::string& candidate : candidates) {
    if (candidate == name) return {Named::Kind::One, {candidate}};
  }
  // The slash keeps "art" from taking in "artwork/a.png".
  std::string folder = std::string(name) + "/";
  for (const std::string& candidate : candidates) {
    if (candidate.starts_with(folder)) found.paths.push_back(candidate);
  }
  if (!found.paths.empty()) {
    found.kind = Named::Kind::Folder;
    return found;
  }
  // "a.png" fits "art/a.png" but not "art/extra.png".
  std::string ending = "/" + std::string(name);
  for (const std::string& candidate : candidates) {
    if (candidate.ends_with(ending)) found.paths.push_back(candidate);
  }
  if (found.paths.size() == 1) found.kind = Named::Kind::One;
  if (found.paths.size() > 1) found.kind = Named::Kind::Several;
  return found;
}

TarnelError ambiguous_name_error(std::string_view name, const std::vector<std::string>& paths) {
  return TarnelError("More than one file is called \"" + std::string(name) + "\": " +
                     text::file_list(paths, kNamedFiles) + ".")
      .hint("Give more of its path. Nothing was changed.");
}

bool is_blank(std::string_view entry) { return text::trim(entry).empty(); }

bool all_blank(const std::vector<std::string>& entries) { return std::ranges::all_of(entries, is_blank); }

}  // namespace tarnel::verbs::locks
