/*
 * Turns paths from anywhere into names relative to a folder, joined with "/". Each path is split
 * by parts_below, filtered by kept_out and listed once, in the order first met; paths outside the
 * folder are left out silently.
 */
#include "app/window/in_folder.h"

#include <optional>
#include <unordered_set>

#include "app/kept/kept.h"
#include "names/macos_metadata.h"

namespace tarnel::app::window {

namespace fs = std::filesystem;

namespace {

// The path's parts after `folder`; none when it does not lie inside it.
std::optional<std::vector<std::string>> parts_below(const fs::path& folder, const fs::path& path) {
  // Walks both paths part by part, not as text, so "/games/tarn" does not take in
  // "/games/tarnish/a".
  auto inner = folder.begin();
  auto outer = path.begin();
  for (; inner != folder.end(); ++inner) {
    // A folder given with a trailing "/" ends in an empty part.
    if (inner->empty()) continue;
    if (outer == path.end() || *outer != *inner) return std::nullopt;
    ++outer;
  }
  std::vector<std::string> parts;
  for (; outer != path.end(); ++outer) {
    if (outer->empty() || *outer == ".") continue;
    // A ".." could climb back out of the folder.
    if (*outer == "..") return std::nullopt;
    parts.push_back(outer->string());
  }
  // The folder itself is not a file inside it.
  if (parts.empty()) return std::nullopt;
  return parts;
}

// One unwanted part anywhere is enough, so a file below such a folder is dropped too.
bool kept_out(const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    if (kept::is_not_the_game_s(part) || names::is_macos_metadata(part)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> in_folder(const fs::path& folder, const std::vector<fs::path>& paths) {
  std::error_code error;
  const fs::path canonical = fs::canonical(folder, error);
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const auto& path : paths) {
    auto parts = parts_below(folder, path);
    // A second try with links resolved, for paths given by the folder's real location.
    if (!parts && !error) parts = parts_below(canonical, path);
    if (!parts || kept_out(*parts)) continue;
    std::string name;
    for (const auto& part : *parts) {
      if (!name.empty()) name += '/';
      name += part;
    }
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

std::string_view last_path_part(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace tarnel::app::window
