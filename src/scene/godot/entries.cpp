// The order of a file's [connection] and [editable] sections.
#include <algorithm>
#include <unordered_set>

#include "scene/godot/document.h"
#include "scene/godot/tag_keys.h"

namespace tarnel::scene::godot {

// Each Entry points at a property inside the document's graph, so the list can be used only while
// that graph stays unchanged.
std::vector<Entry> entries_in_writing_order(const Document& doc) {
  std::vector<Entry> list;
  // A section named twice, or named in the entries and met again in the walk, is listed once, at
  // its first position.
  std::unordered_set<Spot, SpotHash> listed;
  auto add = [&](const graph::EntityId& id, const graph::Props::Pair& pair) {
    if (listed.insert(Spot::entry(id, pair.first)).second) list.push_back(Entry{id, &pair});
  };
  for (const auto& [id, name] : doc.entries) {
    const graph::Entity* e = doc.graph.get(id);
    // Entries may outlive the node or property they name, so these are skipped.
    if (!e) continue;
    auto pair = std::find_if(e->props.begin(), e->props.end(), [&](const auto& p) { return p.first == name; });
    if (pair != e->props.end()) add(id, *pair);
  }
  for (const graph::Entity* e : doc.graph.in_order()) {
    if (godot_spot_kind(e->id) != SpotKind::Node) continue;
    for (const auto& pair : e->props) {
      if (pair.first == kEditable || pair.first.starts_with(kConnectionPrefix)) add(e->id, pair);
    }
  }
  // Stable, so both groups keep the order built above.
  std::stable_partition(list.begin(), list.end(), [](const Entry& entry) { return entry.property->first != kEditable; });
  return list;
}

}  // namespace tarnel::scene::godot
