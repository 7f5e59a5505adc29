#pragma once
// Three-way merge of Unity scenes and prefabs. The scene merge decides which
// objects exist and what they hold; this turns the combined graph back into
// a Unity document: per object the header the graph does not carry (class
// number, stripped mark, folded members, the style of m_Component), the
// order of the objects and the line ends; then every body is rebuilt and the
// document is outlined again and must be the combined scene. It never
// invents objects or fileIDs.

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "scene/graph/scene_conflict.h"
#include "scene/unity/document.h"
#include "scene/unity/outline.h"

namespace tarnel::scene::unity {

// One version with its outline; borrows its document.
struct Side {
  Outline outline;
  const Document* doc = nullptr;
};

// The combined document, or the clashes found while making it.
using Combined = std::variant<Document, std::vector<graph::SceneConflict>>;

// Base, ours, theirs. All three are parsed first; then a side that changed
// nothing (byte for byte) gives the other side's bytes.
SceneResult<graph::SceneMerge> merge(std::span<const std::uint8_t> base, std::span<const std::uint8_t> ours,
                                     std::span<const std::uint8_t> theirs);
SceneResult<graph::SceneMerge> merge_documents(const Document& base, const Document& ours, const Document& theirs);
// A graph of the caller's choosing (one whose clashes it settled) as a document.
SceneResult<Combined> apply(const graph::SceneGraph& combined, const Document& base, const Document& ours,
                            const Document& theirs);
SceneResult<Combined> combine(const graph::SceneGraph& combined, const std::array<Side, 3>& sides);
// Whether the document's outline is the combined scene, as far as a Unity
// file can say it.
bool same_scene(const graph::SceneGraph& combined, const Document& doc, const Outline& outline);

// "a combined scene that a Unity file cannot hold as it is"
SceneError cannot_hold();

}  // namespace tarnel::scene::unity
