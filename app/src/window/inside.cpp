#include "app/window/inside.h"

#include <algorithm>

#include "workspace/path_rules.h"

namespace tarnel::app::window {

namespace fs = std::filesystem;

namespace {

bool lies_in(const fs::path& outer, const fs::path& path) {
  auto [end, _] = std::mismatch(outer.begin(), outer.end(), path.begin(), path.end());
  return end == outer.end() || (std::next(end) == outer.end() && end->empty());
}

}  // namespace

bool folder_inside(const fs::path& game, const fs::path& folder) {
  std::error_code error;
  const fs::path top = fs::canonical(game, error);
  if (error) return false;
  // The part that exists, resolved; what does not exist yet holds no link.
  const fs::path resolved = fs::weakly_canonical(folder, error);
  return !error && lies_in(top, resolved);
}

std::optional<fs::path> inside(const fs::path& game, std::string_view name) {
  if (!workspace::is_game_path(name)) return std::nullopt;
  const fs::path joined = game / fs::path(name);
  // The entry itself may be a link: showing or reading it as an entry stays
  // in its folder, and that folder is what must not lead out.
  if (!folder_inside(game, joined.parent_path())) return std::nullopt;
  return joined;
}

}  // namespace tarnel::app::window
