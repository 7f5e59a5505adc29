/*
 * Merges two edited glTF files with their common base. Each edited side is first rewritten to use
 * the base's ids, so the graph merge can compare entries by id. If the graphs merge without
 * conflict, the result is combined with the three sides into one document, which can still turn up
 * clashes of its own. The bytes are written last, and clashes from either stage are returned in
 * their place.
 */
#include "scene/gltf/merge.h"

#include <algorithm>

#include "platform/try.h"
#include "scene/gltf/identity.h"
#include "scene/graph/merge.h"
#include "scene/read_then_merge.h"

namespace tarnel::scene::gltf {

namespace {

// The three outlines share one set of ids: an entry matched to the base has the same id in all of
// them.
struct Sides {
  Side base, ours, theirs;
};

// A side whose entries carry the ids of the base entries they stand for.
SceneResult<Side> side_against(const Side& base, const Document& doc) {
  auto side = TARNEL_TRY(Side::make(doc));
  auto matched = TARNEL_TRY(matched_to(base.outline, std::move(side.outline)));
  // The outline was moved out for matching, so the side is whole again only after this line.
  side.outline = std::move(matched);
  return side;
}

SceneResult<Sides> make_sides(const Document& base, const Document& ours, const Document& theirs) {
  // The base comes first because both other sides are matched to it, and it is moved into the
  // result only after they are done.
  auto b = TARNEL_TRY(Side::make(base));
  auto o = TARNEL_TRY(side_against(b, ours));
  auto t = TARNEL_TRY(side_against(b, theirs));
  return Sides{std::move(b), std::move(o), std::move(t)};
}

// An entry's name is its "name" member: the clash on that member already
// says that both renamed it.
std::vector<graph::SceneConflict> without_repeated_renames(std::vector<graph::SceneConflict> clashes) {
  auto name_changed = [&](const graph::EntityId& id) {
    return std::any_of(clashes.begin(), clashes.end(), [&](const graph::SceneConflict& c) {
      const auto* changed = std::get_if<graph::conflict::BothChanged>(&c);
      return changed && changed->id == id && changed->property == "name";
    });
  };
  std::vector<graph::SceneConflict> out;
  for (auto& c : clashes) {
    const auto* renamed = std::get_if<graph::conflict::BothRenamed>(&c);
    if (!renamed || !name_changed(renamed->id)) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

SceneResult<graph::SceneMerge> merge(std::span<const std::uint8_t> base, std::span<const std::uint8_t> ours,
                                     std::span<const std::uint8_t> theirs) {
  return read_then_merge(parse, merge_documents, base, ours, theirs);
}

SceneResult<graph::SceneMerge> merge_documents(const Document& base, const Document& ours, const Document& theirs) {
  auto sides = TARNEL_TRY(make_sides(base, ours, theirs));
  auto merged = graph::merge_scene_with(sides.base.outline.graph, sides.ours.outline.graph,
                                        sides.theirs.outline.graph, false);
  // Combining needs a fully decided graph, so any conflict ends the merge here.
  if (!merged.conflicts.empty()) {
    return graph::SceneMerge::of_clashes(without_repeated_renames(std::move(merged.conflicts)));
  }
  auto combined = TARNEL_TRY(combine(merged.graph, sides.base, sides.ours, sides.theirs));
  if (auto* clashes = std::get_if<std::vector<graph::SceneConflict>>(&combined)) {
    return graph::SceneMerge::of_clashes(std::move(*clashes));
  }
  const Document& doc = std::get<Document>(combined);
  Bytes bytes = doc.write();
  // The size is known only after writing. The limit concerns the binary form alone, and a file of
  // exactly kMaxGlbBytes is already refused.
  if (doc.glb && bytes.size() >= kMaxGlbBytes) return std::unexpected(SceneError::over_limit("bytes in one .glb"));
  return graph::SceneMerge::of_bytes(std::move(bytes));
}

// Takes a graph that is already merged. Its ids must be those make_sides produces, with matched
// entries under their base ids, because the sides are built again here. The caller receives either
// a document not yet written or the clashes.
SceneResult<Combined> apply(const graph::SceneGraph& merged, const Document& base, const Document& ours,
                            const Document& theirs) {
  auto sides = TARNEL_TRY(make_sides(base, ours, theirs));
  return combine(merged, sides.base, sides.ours, sides.theirs);
}

}  // namespace tarnel::scene::gltf
