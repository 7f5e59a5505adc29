/*
 * Turns typed paths into paths from the top of the game by working on their names.
 */
#include "cli/typed_path.h"

#include <filesystem>
#include <system_error>

#include "text/text.h"

namespace tarnel::cli {

namespace fs = std::filesystem;

std::string from_here(const context::Context& game, std::string_view typed) {
  std::error_code error;
  const fs::path here = fs::current_path(error);
  // A blank entry names nothing wherever it is typed, not the folder here.
  if (text::trim(typed).empty() || error) return std::string(typed);
  // In /g/art with the game at /g, "../map.lua" becomes /g/map.lua and then "map.lua". An absolute
  // path replaces `here`.
  const fs::path named = (here / fs::path(typed)).lexically_normal();
  const fs::path inside = named.lexically_relative(game.folder.lexically_normal());
  // No relation, a way out, or the game folder itself: none names a file inside.
  if (inside.empty() || *inside.begin() == ".." || inside == ".") return std::string(typed);
  return inside.generic_string();
}

std::vector<std::string> from_here(const context::Context& game,
                                   const std::vector<std::string>& typed) {
  std::vector<std::string> paths;
  paths.reserve(typed.size());
  for (const std::string& one : typed) paths.push_back(from_here(game, one));
  return paths;
}

}  // namespace tarnel::cli
