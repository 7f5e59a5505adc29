#pragma once
// Three versions of one Roblox file for the fuzz targets' merges: each a few
// edits of the document read from the input, as an editor would make them
// (renames, values set or removed, things added, deleted, moved or put in
// another place), written in the input's form.
#include <optional>
#include <string>

#include "scene/graph/scene_conflict.h"
#include "scene/roblox/document.h"
#include "scene/roblox/merge.h"
#include "scene_versions.h"

namespace roblox_versions {

using namespace tarnel::scene;
using graph::EntityId;

inline graph::PropValue number_in(roblox::Form form, float value) {
  if (form == roblox::Form::Binary) return graph::PropValue::of_f32(value);
  return graph::PropValue::named("float", {graph::PropValue::text(std::to_string(value))});
}

inline void edit_once(roblox::Document& doc, SceneChoices& choose, std::size_t& added) {
  graph::SceneGraph& g = doc.graph;
  const auto things = g.in_order();
  if (things.empty() || choose.below(8) == 0) {
    (void)g.add(
        graph::Entity(EntityId("fuzz:" + std::to_string(added++)), "Folder", "Fuzz", std::nullopt));
    return;
  }
  const EntityId id = things[choose.below(things.size())]->id;
  const EntityId other = things[choose.below(things.size())]->id;
  switch (choose.below(7)) {
    case 0:
      (void)g.rename(id, "Fuzz" + std::to_string(choose.below(3)));
      break;
    case 1:
      (void)g.set_prop(id, "FuzzValue", number_in(doc.form, static_cast<float>(choose.below(4))));
      break;
    case 2: {
      const graph::Entity* e = g.get(id);
      if (e && !e->props.empty()) {
        const std::string name =
            (e->props.begin() + static_cast<std::ptrdiff_t>(choose.below(e->props.size())))->first;
        (void)g.remove_prop(id, name);
      }
      break;
    }
    case 3:
      (void)g.remove_subtree(id);
      break;
    case 4:
      (void)g.add(graph::Entity(EntityId("fuzz:" + std::to_string(added++)), "Part", "Fuzz", id),
                  choose.below(g.children(id).size() + 1));
      break;
    case 5:
      (void)g.reparent(id, choose.coin() ? std::optional(other) : std::nullopt);
      break;
    default:
      (void)g.place(id, choose.below(things.size()));
      break;
  }
}

// The document after 0 to `most` edits, written; nothing when the form
// cannot hold what the edits made.
inline std::optional<roblox::Bytes> version_of(roblox::Document doc, SceneChoices& choose,
                                               std::size_t most) {
  std::size_t added = 0;
  for (std::size_t n = choose.below(most + 1); n > 0; --n) edit_once(doc, choose, added);
  auto bytes = doc.write();
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

inline void merge_three_versions(const roblox::Document& seed, SceneChoices& choose) {
  ::merge_three_versions(
      seed, choose, version_of, [](const roblox::Bytes& b) { return roblox::Document::parse(b); },
      roblox::merge, [](const roblox::Bytes& b) { return roblox::Document::parse(b).has_value(); });
}

}  // namespace roblox_versions
