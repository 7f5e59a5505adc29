#pragma once
// Checks of a three-way file merge made from scripted, independent edits of
// one real file: it must merge without an error or a clash, follow the
// three-way rule for every field of every entity and for the order of
// children, and give one side's bytes back where the other changed nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/bytes.h"
#include "scene/graph/scene_graph.h"

namespace tarnel::testing {

struct SceneTriple {
  std::string what;
  platform::Bytes base, ours, theirs;
};

// Merges the triple through the scene entry point as given and with the
// sides swapped, and gives the merged file as given. With
// `ids_stable` the readers give every thing the same id in all versions it
// stands in, and the rule is checked id by id on the graph read back.
std::optional<platform::Bytes> expect_three_way_merge(std::uint8_t kind, const SceneTriple& triple, bool ids_stable);

// One scripted edit for each side of a merge, made on what the engine's
// test edits (a document, a JSON value). With `theirs_holds_ours`, theirs'
// edit already makes ours' too, as when one version holds the other's
// additions.
template <typename Target>
struct ScriptedEdits {
  std::string what;
  std::function<void(Target&)> ours, theirs;
  bool theirs_holds_ours = false;
};

struct ScriptedMerge {
  std::optional<platform::Bytes> merged;  // as expect_three_way_merge gives it
  platform::Bytes both;                   // the file with both edits made in turn
};

// `edited` gives the file's bytes after an edit of the base's target.
template <typename Target>
ScriptedMerge expect_scripted_merge(std::uint8_t kind, const platform::Bytes& base, const ScriptedEdits<Target>& s,
                                    const std::function<platform::Bytes(const std::function<void(Target&)>&)>& edited,
                                    bool ids_stable) {
  ScriptedMerge out;
  out.merged = expect_three_way_merge(kind, SceneTriple{s.what, base, edited(s.ours), edited(s.theirs)}, ids_stable);
  out.both = edited([&](Target& target) {
    if (!s.theirs_holds_ours) s.ours(target);
    s.theirs(target);
  });
  return out;
}

// The differences between a merged graph and the three it came from where
// it breaks the three-way rule, one line each; empty when it keeps it. A
// field both sides changed differently is left alone: the merge clashes.
std::string three_way_breaches(const scene::graph::SceneGraph& base, const scene::graph::SceneGraph& ours,
                               const scene::graph::SceneGraph& theirs, const scene::graph::SceneGraph& merged);

}  // namespace tarnel::testing
