#include "scene/gltf/merge.h"

#include <algorithm>

#include "platform/try.h"
#include "scene/graph/merge.h"

namespace tarnel::scene::gltf {

namespace {

struct Sides {
  Side base, ours, theirs;
};

SceneResult<Sides> make_sides(const Document& base, const Document& ours, const Document& theirs) {
  auto b = TARNEL_TRY(Side::make(base));
  auto o = TARNEL_TRY(Side::make(ours));
  auto t = TARNEL_TRY(Side::make(theirs));
  return Sides{std::move(b), std::move(o), std::move(t)};
}

}  // namespace

SceneResult<graph::SceneMerge> merge(std::span<const std::uint8_t> base, std::span<const std::uint8_t> ours,
                                     std::span<const std::uint8_t> theirs) {
  auto b = TARNEL_TRY(parse(base));
  auto o = TARNEL_TRY(parse(ours));
  auto t = TARNEL_TRY(parse(theirs));
  if (std::ranges::equal(ours, theirs) || std::ranges::equal(theirs, base)) return graph::SceneMerge::copy_of(ours);
  if (std::ranges::equal(ours, base)) return graph::SceneMerge::copy_of(theirs);
  return merge_documents(b, o, t);
}

SceneResult<graph::SceneMerge> merge_documents(const Document& base, const Document& ours, const Document& theirs) {
  auto sides = TARNEL_TRY(make_sides(base, ours, theirs));
  auto merged = graph::merge_scene_with(sides.base.outline.graph, sides.ours.outline.graph,
                                        sides.theirs.outline.graph, false);
  if (!merged.conflicts.empty()) return graph::SceneMerge::of_clashes(std::move(merged.conflicts));
  auto combined = TARNEL_TRY(combine(merged.graph, sides.base, sides.ours, sides.theirs));
  if (auto* clashes = std::get_if<std::vector<graph::SceneConflict>>(&combined)) {
    return graph::SceneMerge::of_clashes(std::move(*clashes));
  }
  const Document& doc = std::get<Document>(combined);
  Bytes bytes = doc.write();
  if (doc.glb && bytes.size() >= kMaxGlbBytes) return std::unexpected(SceneError::over_limit("bytes in one .glb"));
  return graph::SceneMerge::of_bytes(std::move(bytes));
}

SceneResult<Combined> apply(const graph::SceneGraph& merged, const Document& base, const Document& ours,
                            const Document& theirs) {
  auto sides = TARNEL_TRY(make_sides(base, ours, theirs));
  return combine(merged, sides.base, sides.ours, sides.theirs);
}

}  // namespace tarnel::scene::gltf
