#pragma once
// Implied nodes after a merge. An implied node is one that no [node] makes:
// a node of an instanced scene that only paths name. It is never written;
// reading the file makes it again where a path first needs it. So a merged
// graph reads back as itself only when its implied nodes are those its
// written file needs, in the places reading gives them.

#include "scene/godot/document.h"

namespace tarnel::scene::godot {

// Drops the implied nodes that nothing written names any more, and puts
// each of the others where reading makes it: one that holds a written node
// just before the first such node, which depth-first order already gives,
// and one that only [connection] and [editable] sections name after all
// its siblings, in the order those sections first name them.
void settle_implied_nodes(Document& doc);

}  // namespace tarnel::scene::godot
