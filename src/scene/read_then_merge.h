#pragma once
// The merge of a format whose three versions are all read before anything
// else, so that a version that cannot be read fails the merge even where
// the bytes alone would settle it.

#include <cstdint>
#include <span>

#include "platform/try.h"
#include "scene/error.h"
#include "scene/graph/scene_conflict.h"

namespace tarnel::scene {

// `parse` reads one version's bytes into a document; `merge_documents`
// merges base, ours and theirs read so.
template <typename Parse, typename MergeDocuments>
SceneResult<graph::SceneMerge> read_then_merge(Parse parse, MergeDocuments merge_documents,
                                               std::span<const std::uint8_t> base, std::span<const std::uint8_t> ours,
                                               std::span<const std::uint8_t> theirs) {
  auto b = TARNEL_TRY(parse(base));
  auto o = TARNEL_TRY(parse(ours));
  auto t = TARNEL_TRY(parse(theirs));
  if (auto settled = graph::SceneMerge::of_one_changed_side(base, ours, theirs)) return std::move(*settled);
  return merge_documents(b, o, t);
}

}  // namespace tarnel::scene
