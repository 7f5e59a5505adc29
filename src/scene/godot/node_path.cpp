/*
 * Checks, splits, joins and resolves the path texts that name nodes. The functions treat a path as
 * a list of names below the first node, where an empty list stands for "."; path_names and joined
 * convert between the two forms. The functions that return views point into the text they were
 * given, so that text must outlive the result.
 */
#include "scene/godot/node_path.h"

#include "scene/godot/document.h"

namespace tarnel::scene::godot {

namespace {

// Empty pieces are kept, so that callers can refuse them: "a//b" gives "a", "" and "b", and an
// empty text gives one empty piece.
std::vector<std::string_view> split_at_slash(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    out.push_back(text.substr(start, slash == std::string_view::npos ? text.npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

std::string joined(const std::vector<std::string_view>& names) {
  if (names.empty()) return ".";
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += '/';
    out += names[i];
  }
  return out;
}

// Godot looks a path piece that begins with "%" up among the nodes marked
// unique in the scene, not by name; "%" anywhere else is part of a name.
bool names_unique_node(std::string_view piece) { return piece.starts_with('%'); }

}  // namespace

bool node_name_allowed(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && !names_unique_node(name) &&
         name.find_first_of("/:") == std::string_view::npos;
}

bool node_path_followable(std::string_view path) {
  if (path == ".") return true;
  for (std::string_view piece : split_at_slash(path)) {
    if (piece.empty() || piece == "." || piece == ".." || names_unique_node(piece) ||
        piece.find(':') != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::vector<std::string_view> path_names(std::string_view path) {
  if (path == ".") return {};
  return split_at_slash(path);
}

std::string child_path(std::string_view parent, std::string_view name) {
  if (parent == ".") return std::string(name);
  std::string out(parent);
  out += '/';
  out += name;
  return out;
}

// Relies on the graph's order giving a parent before its children, so that the parent's path is
// already stored when a child needs it.
std::unordered_map<graph::EntityId, std::string> scene_paths(const graph::SceneGraph& graph) {
  std::unordered_map<graph::EntityId, std::string> paths;
  for (const graph::Entity* e : graph.in_order()) {
    if (godot_spot_kind(e->id) != SpotKind::Node) continue;
    auto parent = e->parent ? paths.find(*e->parent) : paths.end();
    // The right side is evaluated before the subscript inserts, so a rehash cannot spoil the
    // parent iterator while it is still in use.
    paths[e->id] = parent == paths.end() ? std::string(".") : child_path(parent->second, e->name);
  }
  return paths;
}

std::string_view sub_path(std::string_view text) {
  const std::size_t colon = text.find(':');
  return colon == std::string_view::npos ? std::string_view() : text.substr(colon);
}

// From holder "A/B", the text "../C:size" loses ":size", then ".." drops B and C is added, which
// gives "A/C". A text that starts with ":" names no node and gives nothing.
std::optional<std::string> resolve_node_path(std::string_view holder, std::string_view text) {
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    if (colon == 0) return std::nullopt;
    text = text.substr(0, colon);
  }
  if (text.empty()) return std::nullopt;
  std::vector<std::string_view> names = path_names(holder);
  for (std::string_view piece : split_at_slash(text)) {
    if (piece == ".") continue;
    if (piece == "..") {
      // Already at the first node, so one more step up would leave the scene.
      if (names.empty()) return std::nullopt;
      names.pop_back();
    } else if (piece.empty() || names_unique_node(piece)) {
      return std::nullopt;
    } else {
      names.push_back(piece);
    }
  }
  return joined(names);
}

// From "A/B" to "A/C/D" one name is shared, so one ".." climbs out of B and the rest follows:
// "../C/D". Equal paths leave no pieces and give ".".
std::string relative_node_path(std::string_view from, std::string_view to) {
  const auto a = path_names(from);
  const auto b = path_names(to);
  std::size_t shared = 0;
  while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) ++shared;
  std::vector<std::string_view> out(a.size() - shared, "..");
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(shared), b.end());
  return joined(out);
}

}  // namespace tarnel::scene::godot
