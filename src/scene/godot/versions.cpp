/*
 * Reads three versions of one file so that their nodes can be matched by id, and evens out
 * unique_ids before a merge. parse_versions reads every version once, notes in a Standing which
 * paths have a unique_id as id and which do not, and reads again those versions that took an id
 * the others cannot match. graphs_to_merge then works on copies, so the parsed documents keep what
 * their files said.
 */
#include "scene/godot/versions.h"

#include <unordered_set>

#include "platform/try.h"
#include "scene/godot/node_path.h"

namespace tarnel::scene::godot {

namespace {

using graph::EntityId;
using graph::PropValue;

// These index the graphs in the order base, ours, theirs, which graphs_to_merge must keep when it
// fills its array.
constexpr std::size_t kBase = 0, kOurs = 1, kTheirs = 2;
constexpr std::string_view kUniqueIdPrefix = "n:";
constexpr std::string_view kUniqueIdProperty = "@unique_id";

bool named_by_unique_id(const EntityId& id) {
  return id.text().starts_with(kUniqueIdPrefix);
}
std::string unique_id_of(const EntityId& id) {
  return std::string(id.text().substr(kUniqueIdPrefix.size()));
}

// Per version: where each unique_id taken as an id stands, and the paths
// of the nodes that have none.
struct Standing {
  std::vector<std::pair<std::string, std::string>> unique_at;  // (unique_id, path)
  std::unordered_set<std::string> without;
};

}  // namespace

UniqueIds unique_ids_taken(const graph::SceneGraph& graph) {
  UniqueIds out;
  for (const auto& [id, e] : graph.entities) {
    if (named_by_unique_id(id)) out.insert(unique_id_of(id));
  }
  return out;
}

namespace {

Standing standing_of(const Document& doc) {
  Standing out;
  for (const auto& [id, path] : scene_paths(doc.graph)) {
    if (named_by_unique_id(id)) {
      out.unique_at.emplace_back(unique_id_of(id), path);
    } else {
      out.without.insert(path);
    }
  }
  return out;
}

// Every unique_id taken as an id somewhere, less those that stand, in some
// version, where another version has a node without one.
UniqueIds usable_unique_ids(const std::array<Standing, 3>& versions) {
  UniqueIds usable, shadowed;
  for (const Standing& v : versions) {
    for (const auto& [unique_id, path] : v.unique_at) {
      usable.insert(unique_id);
      for (const Standing& w : versions) {
        // If ours has unique_id 7 at path A and base has a node without one at A, 7 is shadowed,
        // and the node goes by its path in every version.
        if (w.without.contains(path)) shadowed.insert(unique_id);
      }
    }
  }
  // Taken out only at the end: a later version holding the same unique_id would otherwise insert
  // it again.
  for (const std::string& id : shadowed) usable.erase(id);
  return usable;
}

bool takes_only(const Standing& v, const UniqueIds& usable) {
  for (const auto& [unique_id, path] : v.unique_at) {
    if (!usable.contains(unique_id)) return false;
  }
  return true;
}

}  // namespace

SceneResult<Versions> parse_versions(std::span<const std::uint8_t> base,
                                     std::span<const std::uint8_t> ours,
                                     std::span<const std::uint8_t> theirs) {
  const std::array<std::span<const std::uint8_t>, 3> bytes = {base, ours, theirs};
  std::array<std::optional<Document>, 3> docs;
  std::array<Standing, 3> standing;
  for (std::size_t i = 0; i < 3; ++i) {
    docs[i] = TARNEL_TRY(parse(bytes[i]));
    standing[i] = standing_of(*docs[i]);
  }
  const UniqueIds usable = usable_unique_ids(standing);
  for (std::size_t i = 0; i < 3; ++i) {
    // A version whose ids are all usable keeps its first reading; only the others are parsed a
    // second time, now with the allowed set.
    if (!takes_only(standing[i], usable)) docs[i] = TARNEL_TRY(parse(bytes[i], usable));
  }
  return Versions{std::move(*docs[0]), std::move(*docs[1]), std::move(*docs[2])};
}

std::array<graph::SceneGraph, 3> graphs_to_merge(const Versions& versions) {
  std::array<graph::SceneGraph, 3> graphs = {versions.base.graph, versions.ours.graph,
                                             versions.theirs.graph};
  auto unique_id = [&](std::size_t version, const EntityId& id) -> const PropValue* {
    const graph::Entity* e = graphs[version].get(id);
    return e ? e->props.find(kUniqueIdProperty) : nullptr;
  };
  // Gathered in full before anything is changed, because the loop below fills in the very property
  // tested here. A node that has the property wherever it exists is not listed, so a real
  // difference between versions still reaches the merge.
  std::unordered_set<EntityId> lacking;
  for (std::size_t version = 0; version < graphs.size(); ++version) {
    for (const auto& [id, e] : graphs[version].entities) {
      if (godot_spot_kind(id) == SpotKind::Node && !unique_id(version, id)) lacking.insert(id);
    }
  }
  for (const EntityId& id : lacking) {
    const PropValue* chosen = unique_id(kOurs, id);
    if (!chosen) chosen = unique_id(kTheirs, id);
    if (!chosen) chosen = unique_id(kBase, id);
    // No version has one, so there is nothing to even out.
    if (!chosen) continue;
    // Copied because the pointer leads into one of the graphs that the next loop writes to.
    const PropValue value = *chosen;
    for (graph::SceneGraph& g : graphs) {
      // Only where the node exists: a version that deleted it must still show it as deleted. With
      // none in base, 5 in ours and 9 in theirs, all three end up with 5.
      if (g.contains(id)) (void)g.set_prop(id, std::string(kUniqueIdProperty), value);
    }
  }
  return graphs;
}

}  // namespace tarnel::scene::godot
