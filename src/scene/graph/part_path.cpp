/*
 * Turns entities into readable slash-separated paths and property names into text that can be
 * decoded again. A path is collected from the entity up through its parents, then written root
 * first, with each name escaped so that a slash only ever separates names. Property names keep
 * their slashes.
 */
#include "scene/graph/part_path.h"

#include <algorithm>
#include <vector>

#include "scene/graph/replace_all.h"
#include "scene/graph/scene_graph.h"

namespace tarnel::scene::graph {


std::string escape_path_segment(std::string_view name) {
  // An empty name still needs a visible segment; a name that is literally "%00" becomes "%2500",
  // so the two stay distinct.
  if (name.empty()) return "%00";
  if (name.find_first_of("/#%") == std::string_view::npos) return std::string(name);
  std::string out;
  out.reserve(name.size() + 6);
  for (char c : name) {
    switch (c) {
      case '#': out += "%23"; break;
      case '%': out += "%25"; break;
      case '/': out += "%2F"; break;
      default: out += c;
    }
  }
  return out;
}

std::string path_of(const FlatMap<EntityId, Entity>& entities, const EntityId& id) {
  const std::size_t n = entities.size();
  std::vector<std::string> names;
  const EntityId* current = &id;
  while (true) {
    auto it = entities.find(*current);
    if (it == entities.end()) break;
    names.push_back(escape_path_segment(it->second.name));
    // More names than entities means the parents form a loop: with two entities that are each
    // other's parent, the walk stops at the third name. A missing parent ends it earlier, and an
    // unknown id gives an empty path.
    if (names.size() > n || !it->second.parent) break;
    current = &*it->second.parent;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) out += '/';
    out += *it;
  }
  return out;
}

std::string path_of(const SceneGraph& graph, const EntityId& id) { return path_of(graph.entities, id); }

std::string encode_prop(std::string_view name) {
  if (name.empty()) return "%00";
  if (name.find_first_of("#%") == std::string_view::npos) return std::string(name);
  std::string out;
  for (char c : name) {
    if (c == '#') {
      out += "%23";
    } else if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  return out;
}

// The name "%23" is encoded as "%2523", which holds no "%23", so only the second replacement
// changes it back.
std::string decode_prop(std::string_view part) {
  if (part == "%00") return {};
  // Every "%" of an encoded text starts an escape, so the "%23"s found first
  // are encoded "#"s and the "%25"s left afterwards encoded "%"s.
  return replace_all(replace_all(part, "%23", "#"), "%25", "%");
}

std::string path_in_merge(const EntityId& id, const SceneGraph& base, const SceneGraph& ours,
                          const SceneGraph& theirs) {
  if (base.contains(id)) return path_of(base, id);
  const bool in_ours = ours.contains(id);
  const bool in_theirs = theirs.contains(id);
  // Taking the smaller path gives the same answer when ours and theirs are swapped.
  if (in_ours && in_theirs) return std::min(path_of(ours, id), path_of(theirs, id));
  if (in_ours) return path_of(ours, id);
  if (in_theirs) return path_of(theirs, id);
  return id.str();
}

}  // namespace tarnel::scene::graph
