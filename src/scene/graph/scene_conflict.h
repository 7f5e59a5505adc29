#pragma once
// SceneConflict: one clash of a three-way scene merge, in eleven kinds with
// fixed texts ("here" is ours, "the other side" theirs). SceneMerge: what
// merging one scene file gives when it does not fail.
//
// Callers read the fields: settling a clash part by part takes the ids and
// property names, the previews' clash marks the ids (`ids_named`).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/bytes.h"
#include "scene/graph/entity_id.h"
#include "scene/graph/prop_value.h"

namespace tarnel::scene::graph {

enum class Side : std::uint8_t { Ours, Theirs };

namespace conflict {

struct BothChanged {
  std::string path;
  std::string property;
  std::optional<PropValue> base, ours, theirs;
  EntityId id;
  friend bool operator==(const BothChanged&, const BothChanged&) = default;
};
struct BothRenamed {
  std::string path, ours, theirs;
  EntityId id;
  friend bool operator==(const BothRenamed&, const BothRenamed&) = default;
};
struct BothChangedClass {
  std::string path, ours, theirs;
  EntityId id;
  friend bool operator==(const BothChangedClass&, const BothChangedClass&) = default;
};
// An empty parent path is the top level.
struct BothMoved {
  std::string path, ours_parent_path, theirs_parent_path;
  EntityId id;
  std::optional<EntityId> ours_parent, theirs_parent;
  friend bool operator==(const BothMoved&, const BothMoved&) = default;
};
// The loop from its smallest id, each entity followed by the one it is now
// inside; one path per id.
struct MovedIntoEachOther {
  std::vector<EntityId> ids;
  std::vector<std::string> paths;
  friend bool operator==(const MovedIntoEachOther&, const MovedIntoEachOther&) = default;
};
struct DeletedAndChanged {
  std::string path;
  EntityId id;
  bool changed_here = false;
  friend bool operator==(const DeletedAndChanged&, const DeletedAndChanged&) = default;
};
struct PutInsideDeleted {
  std::string path, parent_path;
  EntityId id, parent;
  bool put_here = false;
  friend bool operator==(const PutInsideDeleted&, const PutInsideDeleted&) = default;
};
struct PointsAtDeleted {
  std::string path, property, target_path;
  EntityId id, target;
  std::optional<Side> deleted_by;
  friend bool operator==(const PointsAtDeleted&, const PointsAtDeleted&) = default;
};
struct BothReordered {
  std::string parent_path;
  std::optional<EntityId> parent;
  friend bool operator==(const BothReordered&, const BothReordered&) = default;
};
struct SameNames {
  std::string parent_path, name;
  std::vector<EntityId> ids;
  std::optional<EntityId> parent;
  friend bool operator==(const SameNames&, const SameNames&) = default;
};
struct NotAScene {
  std::string reason;
  friend bool operator==(const NotAScene&, const NotAScene&) = default;
};

inline constexpr const char* kInsideItself = "something is inside itself, or inside nothing";
inline constexpr const char* kPointsAtNothing = "something points at what is not there";

}  // namespace conflict

// The variant's index is the kind's index.
using SceneConflict =
    std::variant<conflict::BothChanged, conflict::BothRenamed, conflict::BothChangedClass,
                 conflict::BothMoved, conflict::MovedIntoEachOther, conflict::DeletedAndChanged,
                 conflict::PutInsideDeleted, conflict::PointsAtDeleted, conflict::BothReordered,
                 conflict::SameNames, conflict::NotAScene>;

// The one line the user is told.
std::string text_of(const SceneConflict& conflict);

// The ids of the things a conflict is about, which clash marks mark.
std::vector<EntityId> ids_named(const SceneConflict& conflict);

// The merged file's bytes, or the clashes that kept the merge from finishing.
struct SceneMerge {
  struct Merged {
    platform::Bytes bytes;
    friend bool operator==(const Merged&, const Merged&) = default;
  };
  struct Clashes {
    std::vector<SceneConflict> list;
    friend bool operator==(const Clashes&, const Clashes&) = default;
  };
  std::variant<Merged, Clashes> outcome;

  static SceneMerge of_bytes(platform::Bytes bytes) { return {Merged{std::move(bytes)}}; }
  // The bytes of a version handed back as they came: a merge where one side
  // changed nothing.
  static SceneMerge copy_of(std::span<const std::uint8_t> bytes) {
    return of_bytes(platform::Bytes(bytes.begin(), bytes.end()));
  }
  static SceneMerge of_clashes(std::vector<SceneConflict> list) { return {Clashes{std::move(list)}}; }
  // The outcome the bytes alone settle: the side that changed something,
  // as it came, when the other changed nothing or made the same change.
  static std::optional<SceneMerge> of_one_changed_side(std::span<const std::uint8_t> base,
                                                       std::span<const std::uint8_t> ours,
                                                       std::span<const std::uint8_t> theirs);

  // Nothing when the outcome is the other one.
  const platform::Bytes* merged() const {
    const auto* m = std::get_if<Merged>(&outcome);
    return m ? &m->bytes : nullptr;
  }
  const std::vector<SceneConflict>* clashes() const {
    const auto* c = std::get_if<Clashes>(&outcome);
    return c ? &c->list : nullptr;
  }

  friend bool operator==(const SceneMerge&, const SceneMerge&) = default;
};

}  // namespace tarnel::scene::graph
