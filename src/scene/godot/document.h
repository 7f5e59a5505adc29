#pragma once
// A read Godot text scene (.tscn) or resource (.tres): its scene graph and
// what writing it back needs so that every place the merge did not change
// comes back byte for byte.
//
// The graph has this shape, which the reader makes and the writer requires:
// at the top the external resources ("ext:" ids), the sub-resources
// ("sub:"), the [resource] section ("res") and then the first node; every
// other node inside its parent node. Lines become properties by their names;
// tag pairs other than the tag's own keys become properties named "@" and the
// key; [connection] and [editable] sections become marks on their nodes.
//
// The writer makes every place afresh from the graph; a `Spelling` keeps the
// text a place had in the file where the writer's own text differs, and is
// used for as long as the writer makes the same text there. A Document owns
// all its texts and belongs to one caller at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scene/graph/scene_graph.h"
#include "scene/error.h"

namespace tarnel::scene::godot {

// A place of a file that may keep a spelling of its own.
struct Spot {
  enum class Kind : std::uint8_t {
    Head,   // the first tag
    Tag,    // the tag of the section that makes the entity
    Line,   // one line of the entity's section
    Entry,  // one [connection] or [editable] held by a node under a property
  };
  Kind kind = Kind::Head;
  graph::EntityId id;
  std::string name;

  static Spot head() { return {}; }
  static Spot tag(graph::EntityId id) { return {Kind::Tag, std::move(id), {}}; }
  static Spot line(graph::EntityId id, std::string name) { return {Kind::Line, std::move(id), std::move(name)}; }
  static Spot entry(graph::EntityId id, std::string name) { return {Kind::Entry, std::move(id), std::move(name)}; }

  friend bool operator==(const Spot&, const Spot&) = default;
};

struct SpotHash {
  std::size_t operator()(const Spot& s) const noexcept;
};

// How a place was written where that differs from what the writer makes.
struct Spelling {
  struct Value {
    std::string kept;  // the place's text in the file
    std::string made;  // the writer's text for it when the file was read
    friend bool operator==(const Value&, const Value&) = default;
  };
  std::optional<Value> value;
  std::optional<std::string> lead;
  friend bool operator==(const Spelling&, const Spelling&) = default;
};

using Spellings = std::unordered_map<Spot, Spelling, SpotHash>;
// A place's lead and text as they stand in the file being read.
using AsWritten = std::unordered_map<Spot, std::pair<std::string_view, std::string_view>, SpotHash>;

enum class SpotKind : std::uint8_t { ExtResource, SubResource, Resource, Node };
// By the id's form: "ext:...", "sub:...", "res", anything else a node.
SpotKind godot_spot_kind(const graph::EntityId& id);

inline constexpr std::string_view kResourceId = "res";

struct Document {
  std::optional<std::size_t> load_steps;  // its place among the first tag's pairs
  std::vector<std::pair<std::string, std::string>> head;  // the first tag's other pairs, raw
  bool is_scene = true;
  graph::SceneGraph graph;
  // (node, property) of each [editable], then each [connection], in file order.
  std::vector<std::pair<graph::EntityId, std::string>> entries;
  std::string tail;
  // What ends the lines the writer makes: the file's first line end, so
  // that new places in a file with CR LF line ends get them too.
  std::string line_end = "\n";
  std::unordered_map<graph::EntityId, std::string> ext_ids;  // external resource ids in the file
  // Names of an entity's lines in file order, only where not in byte order.
  std::unordered_map<graph::EntityId, std::vector<std::string>> line_orders;
  Spellings spellings;

  // The empty document: format=3, no places, a tail of one line feed.
  explicit Document(bool is_scene);

  graph::SceneGraph into_graph() && { return std::move(graph); }

  // Every place in file order as (spot, lead, text). Stops at the first
  // failure; places already handed on stay handed.
  using Step = std::function<void(const Spot&, std::string_view lead, std::string_view text)>;
  SceneResult<void> each_element(const Step& step) const;
  // The file's text; fails (not-yet) on a graph that a Godot file cannot hold.
  SceneResult<std::string> write() const;

  // Takes a new graph over: kept texts of entities still there stay, those
  // of entities gone are dropped, and entities new to this document take
  // theirs from the first source that has them. Cannot fail.
  void apply(graph::SceneGraph next, std::span<const Document* const> sources);
  // Puts the graph into the shape its written text reads back as: the top
  // level in the writer's order and every node path text in node lines
  // leading to the node it points at.
  void settle();
};

// The write step: a place with its kept lead and text where they apply.
void godot_write_spot(const Document& doc, std::string& out, const Spot& spot, std::string_view lead,
                      std::string_view text);
// The recording step: a spelling wherever the file's place differs from the
// writer's. Counts the places of `as_written` that the walk reaches.
void godot_note_spelling(const AsWritten& as_written, std::size_t& found, Spellings& spellings, const Spot& spot,
                         std::string_view lead, std::string_view text);

// A [connection] or [editable] section: the node that holds it and the
// property it is, which lives in the document's graph.
struct Entry {
  graph::EntityId holder;
  const graph::Props::Pair* property;
};
// The [connection] sections, then the [editable] sections, each in the
// order the document's entries give, then those they leave out by their
// nodes in document order.
std::vector<Entry> entries_in_writing_order(const Document& doc);

// The resources in an order where each comes after those it refers to,
// otherwise keeping the list's order; resources that refer to each other in
// a cycle keep the list's order among themselves. Given its own result, it
// gives it back unchanged.
std::vector<graph::EntityId> used_first(const graph::SceneGraph& graph, const std::vector<graph::EntityId>& list);

}  // namespace tarnel::scene::godot
