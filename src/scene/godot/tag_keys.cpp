/*
 * Ranks tag keys against a fixed list and tests names against the reader's reserved marks,
 * comparing exact bytes, so case counts.
 */
#include "scene/godot/tag_keys.h"

#include <array>

namespace tarnel::scene::godot {

int attribute_rank(std::string_view key) {
  static constexpr std::array<std::string_view, 9> kFirst = {
      "uid", "path", "parent_id_path", "owner", "owner_uid_path", "index", "unique_id", "node_paths", "groups"};
  for (std::size_t i = 0; i < kFirst.size(); ++i) {
    if (key == kFirst[i]) return static_cast<int>(i);
  }
  // Rank 9 belongs to unlisted keys, so these two follow them.
  if (key == "instance_placeholder") return 10;
  if (key == "instance") return 11;
  return 9;
}

bool godot_meta_kind(std::string_view name) {
  return name == "editable" || name == "implied" || name.starts_with("connection:");
}

}  // namespace tarnel::scene::godot
