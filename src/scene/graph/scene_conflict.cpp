/*
 * Turns a merge clash into a sentence for the user or into the ids it concerns, and settles the
 * merges that need no look inside the files. Both conversions visit the variant with one lambda
 * per kind and no catch-all, so a kind added to the variant won't compile until each has a case
 * for it. The byte comparison stands apart from them and returns nothing when a real merge is
 * needed.
 */
#include "scene/graph/scene_conflict.h"

#include <algorithm>

namespace tarnel::scene::graph {

namespace {

std::string parent_text(const std::string& path) { return path.empty() ? "the top of the scene" : path; }

// Inherits from every lambda given and brings their call operators into one overload set, from
// which `std::visit` picks by the kind's type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string text_of(const SceneConflict& conflict) {
  using namespace conflict;
  // The using-directive above looks up namespace names alone, so it finds the namespace
  // `conflict`; the last argument of this call is the parameter of that name.
  return std::visit(
      Overload{
          [](const BothChanged& c) { return c.path + ": both changed " + c.property + "."; },
          [](const BothRenamed& c) { return c.path + ": both renamed it, to " + c.ours + " and to " + c.theirs + "."; },
          [](const BothChangedClass& c) {
            return c.path + ": both changed what it is, to " + c.ours + " and to " + c.theirs + ".";
          },
          [](const BothMoved& c) {
            return c.path + ": both moved it, into " + parent_text(c.ours_parent_path) + " and into " +
                   parent_text(c.theirs_parent_path) + ".";
          },
          [](const MovedIntoEachOther& c) {
            std::string joined;
            // The separator goes in front of a path once something is joined: "A" and "B" give "A
            // <-> B".
            for (const std::string& p : c.paths) joined += (joined.empty() ? "" : " <-> ") + p;
            return joined + ": moved into each other.";
          },
          [](const DeletedAndChanged& c) {
            return c.path + (c.changed_here ? ": changed here, deleted by the other side."
                                            : ": deleted here, changed by the other side.");
          },
          [](const PutInsideDeleted& c) {
            return c.put_here ? c.path + ": put inside " + c.parent_path + " here, which the other side deleted."
                              : c.path + ": the other side put it inside " + c.parent_path + ", which was deleted here.";
          },
          [](const PointsAtDeleted& c) {
            return c.path + " -> " + c.target_path + ": " + c.property + " points at something that was deleted.";
          },
          [](const BothReordered& c) { return parent_text(c.parent_path) + ": both reordered what is inside it."; },
          [](const SameNames& c) {
            // With an empty parent path, three ids and the name "Part" this reads "the top of the
            // scene: would hold 3 things named Part."
            return parent_text(c.parent_path) + ": would hold " + std::to_string(c.ids.size()) + " things named " +
                   c.name + ".";
          },
          [](const NotAScene& c) {
            return "The combined scene is not a scene (" + c.reason + "). This is a mistake in Tarnel.";
          },
      },
      conflict);
}

// Where two things are involved, the clashing entity comes first and its parent or target second.
// The result can be empty: a reorder clash gives no id even when it has a parent, and NotAScene
// has none to give.
std::vector<EntityId> ids_named(const SceneConflict& conflict) {
  using namespace conflict;
  return std::visit(Overload{
                        [](const BothChanged& c) { return std::vector<EntityId>{c.id}; },
                        [](const BothRenamed& c) { return std::vector<EntityId>{c.id}; },
                        [](const BothChangedClass& c) { return std::vector<EntityId>{c.id}; },
                        [](const BothMoved& c) { return std::vector<EntityId>{c.id}; },
                        [](const MovedIntoEachOther& c) { return c.ids; },
                        [](const DeletedAndChanged& c) { return std::vector<EntityId>{c.id}; },
                        [](const PutInsideDeleted& c) { return std::vector<EntityId>{c.id, c.parent}; },
                        [](const PointsAtDeleted& c) { return std::vector<EntityId>{c.id, c.target}; },
                        [](const BothReordered&) { return std::vector<EntityId>{}; },
                        [](const SameNames& c) { return c.ids; },
                        [](const NotAScene&) { return std::vector<EntityId>{}; },
                    },
                    conflict);
}

std::optional<SceneMerge> SceneMerge::of_one_changed_side(std::span<const std::uint8_t> base,
                                                         std::span<const std::uint8_t> ours,
                                                         std::span<const std::uint8_t> theirs) {
  // The first test covers both sides making the same change and neither making one; the second
  // means that ours alone may differ. With base A, ours B and theirs A, the result is B.
  if (std::ranges::equal(ours, theirs) || std::ranges::equal(theirs, base)) return copy_of(ours);
  if (std::ranges::equal(ours, base)) return copy_of(theirs);
  // All three differ from one another. The comparison is byte for byte, so a file that was merely
  // written differently counts as changed.
  return std::nullopt;
}

}  // namespace tarnel::scene::graph
