#pragma once
// Pairing the things one side of a merge edited with the things of the base
// they came from, where the ids alone lose them.
//
// Siblings of equal class and name without a UniqueId get ids from their
// content, so an edit of one of them (or a sibling of the same name coming
// or going) gives it a new id: the base id vanishes and the edited thing
// looks added. Left alone, a merge where both sides edited it keeps two
// copies and reports nothing. Here, per side and per (parent, class, name),
// vanished base things are paired one to one with the things the side added
// there: first those of equal content, then the rest in order when as many
// vanished as were added. Pairs take the base id, and so do their children,
// whose ids were made from their parent's. Where the counts still differ
// the group stays unpaired and is reported when both sides left it so.
//
// A rename moves the id of every thing without a UniqueId, and of all
// inside it, so a rename on one side and an edit inside on the other
// looked like a deletion against a change. Per (parent, class), vanished
// things that no name paired are paired with added things of another name
// that no name paired either, where their contents are equal.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scene/graph/scene_conflict.h"
#include "scene/graph/scene_graph.h"
#include "scene/roblox/document.h"

namespace tarnel::scene::roblox {

// Siblings of one parent with one class and name, whose vanished base
// things could not be paired with what the side added.
struct UnpairedGroup {
  std::optional<graph::EntityId> parent;  // a base id, or none at the top
  std::string class_name;
  std::string name;
  std::vector<graph::EntityId> vanished;  // base ids, in base order
};

struct Pairing {
  std::map<graph::EntityId, graph::EntityId> renames;  // side id to base id
  std::vector<UnpairedGroup> unpaired;
};

Pairing pair_with_base(const graph::SceneGraph& base, const graph::SceneGraph& side);

// Gives the things of a document new ids: parents, references, notes and the
// thing lists of kept columns follow. The new ids must be free in it.
SceneResult<void> rename_things(Document& doc, const std::map<graph::EntityId, graph::EntityId>& renames);

// One SameNames clash for every group both sides left unpaired over a base
// thing both lost: the merge cannot tell which of the things it holds there
// were edited copies and which are new.
std::vector<graph::SceneConflict> unpaired_clashes(const std::vector<UnpairedGroup>& ours,
                                                   const std::vector<UnpairedGroup>& theirs,
                                                   const graph::SceneGraph& merged);

}  // namespace tarnel::scene::roblox
