#pragma once
// The three-way merge of the order of the entities directly inside one
// parent, which the scene merge runs once per parent.

#include <vector>

#include "scene/graph/entity_id.h"

namespace tarnel::scene::graph {

struct MergedOrder {
  std::vector<EntityId> order;  // every id of `present` exactly once
  bool both_reordered = false;  // the sides put their shared ids in different orders
};

// `present` is what must come out, in the order that places what no side's
// list places. Ids all three lists hold follow the side that reordered them
// (ours when both did); each side's insertions stay after the nearest such id
// before them. Where both sides inserted the same ids, at the earlier of
// their two places, those ids keep every relative order the sides agree on,
// and each side's own insertions stay next to them as that side put them.
// Only what neither side decides goes by id: runs that each side alone put
// into one gap go whole, the one with the smaller first id first, and ids
// the sides put in opposite orders come smallest first.
MergedOrder merge_order(const std::vector<EntityId>& present, const std::vector<EntityId>& base,
                        const std::vector<EntityId>& ours, const std::vector<EntityId>& theirs);

}  // namespace tarnel::scene::graph
