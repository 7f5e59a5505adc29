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
// list places. Shared ids follow the side that reordered them (ours when
// both did); each side's insertions stay after the nearest shared id before
// them; runs inserted at one place by both sides go whole, the run with the
// smaller first id first; an id both inserted goes first, at the earlier place.
MergedOrder merge_order(const std::vector<EntityId>& present, const std::vector<EntityId>& base,
                        const std::vector<EntityId>& ours, const std::vector<EntityId>& theirs);

}  // namespace tarnel::scene::graph
