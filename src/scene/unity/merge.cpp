/*
 * Merges three versions of a Unity file by way of object graphs. Each version is outlined into a
 * graph, the graphs are merged, and the result is turned back into a document, with the versions
 * supplying object order, class numbers, marks and line ends. Clashes from the graph merge are
 * returned at once; those met while rebuilding are gathered and returned together unless an error
 * comes first. A document without clashes is outlined again and must match the combined graph
 * before it is given out.
 */
#include "scene/unity/merge.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "platform/try.h"
#include "scene/graph/merge.h"
#include "scene/graph/part_path.h"
#include "scene/read_then_merge.h"
#include "scene/unity/emit.h"
#include "scene/unity/format.h"
#include "scene/unity/merge_order.h"

namespace tarnel::scene::unity {

namespace {

using graph::Entity;
using graph::EntityId;

// An entity id read as a fileID: an optional sign and decimal digits.
std::optional<std::int64_t> id_as_file_id(std::string_view text) {
  // Looser than parse_file_id: "007" and "+7" both give 7. The plus is dropped because from_chars
  // does not take one; a number beyond 64 bits gives nothing.
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const std::string signed_digits = (negative ? "-" : "") + std::string(digits);
  auto [end, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (ec != std::errc() || end != signed_digits.data() + signed_digits.size()) return std::nullopt;
  return value;
}

// The three-way choice where both sides have a value and a clash is not
// wanted: ours' unless only theirs changed it.
template <typename T>
T choose(const std::optional<T>& base, const T& ours, const T& theirs) {
  // With base and ours false and theirs true the result is true; with no base and two different
  // values it is ours.
  if (ours == theirs || base == theirs) return ours;
  if (base == ours) return theirs;
  return ours;
}

// The index gives a fileID's place in doc.objects, and outline.folded runs in the same order.
const Object* object_in(const Side& side, std::int64_t file_id) {
  auto it = side.outline.index.find(file_id);
  return it == side.outline.index.end() ? nullptr : &side.doc->objects[it->second];
}

std::uint8_t folded_in(const Side& side, std::int64_t file_id) {
  auto it = side.outline.index.find(file_id);
  return it == side.outline.index.end() ? 0 : side.outline.folded[it->second];
}

std::string describe(std::pair<std::uint32_t, bool> what) {
  return "class " + std::to_string(what.first) + (what.second ? ", a stand-in" : "");
}

// Holds the graph and the sides by reference, so both must outlive it. It serves for one run,
// which fills the heads and fileIDs and may move the clashes out.
class Combiner {
 public:
  Combiner(const graph::SceneGraph& combined, const std::array<Side, 3>& sides)
      : g_(combined), sides_(sides), combine_(combined) {}

  SceneResult<Combined> run() {
    // All heads must be there before the first object is made: m_Component, m_Father and the like
    // look at the heads of other entities.
    for (const auto& [id, entity] : g_.entities) {
      TARNEL_TRY(make_head(entity));
    }
    std::array<std::optional<std::vector<std::int64_t>>, 3> orders;
    for (std::size_t v = 0; v < 3; ++v) {
      orders[v].emplace();
      for (const Object& o : sides_[v].doc->objects) orders[v]->push_back(o.file_id);
    }
    const auto order = merge_order(orders[0], orders[1], orders[2], [&](std::int64_t id) { return file_ids_.contains(id); });
    if (order.size() != file_ids_.size()) return std::unexpected(cannot_hold());
    Document doc;
    for (std::int64_t file_id : order) {
      auto object = TARNEL_TRY(make_object(file_id));
      doc.objects.push_back(std::move(object));
    }
    // A clash may have left an empty node in the document, so in that case it is neither checked
    // nor returned.
    if (!combine_.clashes().empty()) return std::move(combine_.clashes());
    doc.crlf = choose<bool>(sides_[0].doc->crlf, sides_[1].doc->crlf, sides_[2].doc->crlf);
    doc.tail = choose<std::string>(sides_[0].doc->tail, sides_[1].doc->tail, sides_[2].doc->tail);
    // The finished document is turned into a graph again and given out only if that matches the
    // combined one. An outline that fails ends in the same error as a mismatch.
    auto reread = outline(doc);
    if (!reread || !same_scene(g_, doc, *reread)) return std::unexpected(cannot_hold());
    return doc;
  }

 private:
  // The three versions' objects of one fileID, in base, ours, theirs order.
  using Versions = std::array<const Object*, 3>;

  SceneResult<void> make_head(const Entity& entity) {
    auto file_id = id_as_file_id(entity.id.text());
    if (!file_id) return std::unexpected(cannot_hold());
    file_ids_.insert(*file_id);
    Versions objects{};
    for (std::size_t v = 0; v < 3; ++v) objects[v] = object_in(sides_[v], *file_id);
    // The head is taken from ours or theirs, so an entity found only in base cannot be written.
    if (!objects[1] && !objects[2]) return std::unexpected(cannot_hold());
    Head head;
    std::tie(head.class_id, head.stripped) = class_and_stripped(entity, objects);
    head.folded = folded_marks(entity, objects, *file_id);
    head.numbered = numbered_entries(objects);
    combine_.heads().emplace(entity.id, head);
    return {};
  }

  // Ours' class number and stripped mark unless only theirs changed them;
  // both changed them differently is a clash.
  std::pair<std::uint32_t, bool> class_and_stripped(const Entity& entity, const Versions& objects) {
    auto what = [](const Object* o) { return std::pair(o->class_id, o->stripped); };
    const auto [base, ours, theirs] = objects;
    if (!ours || !theirs) return what(ours ? ours : theirs);
    // Number and mark are compared as one pair. If base is class 1, ours makes it class 4 and
    // theirs only adds the stripped mark, that is a clash, though they touch different halves.
    // Ours is then returned so that the run can find further clashes.
    if (what(ours) == what(theirs) || (base && what(base) == what(theirs))) return what(ours);
    if (base && what(base) == what(ours)) return what(theirs);
    combine_.clashes().push_back(
        graph::conflict::BothChangedClass{graph::path_of(g_, entity.id), describe(what(ours)), describe(what(theirs)), entity.id});
    return what(ours);
  }

  // Which structural members the graph stands for; where ours and theirs
  // disagree on one, that member is a clash.
  std::uint8_t folded_marks(const Entity& entity, const Versions& objects, std::int64_t file_id) {
    const Object* ours = objects[1];
    const Object* theirs = objects[2];
    std::uint8_t folded = 0;
    for (const auto& [name, bit] : kFoldedMembers) {
      const bool in_ours = ours && (folded_in(sides_[1], file_id) & bit);
      const bool in_theirs = theirs && (folded_in(sides_[2], file_id) & bit);
      // Only an object present on both sides can disagree. After a clash ours' mark is used; an
      // object on one side only takes that side's mark.
      if (ours && theirs && in_ours != in_theirs) {
        combine_.clashes().push_back(
            graph::conflict::BothChanged{graph::path_of(g_, entity.id), std::string(name), {}, {}, {}, entity.id});
      }
      if (ours ? in_ours : in_theirs) folded |= bit;
    }
    return folded;
  }

  // Whether m_Component entries are named by class number; never a clash.
  static bool numbered_entries(const Versions& objects) {
    std::array<std::optional<bool>, 3> numbered;
    for (std::size_t v = 0; v < 3; ++v) {
      const Node::Map* fields = objects[v] ? objects[v]->node.if_map() : nullptr;
      if (fields) numbered[v] = numbered_components(member(*fields, "m_Component"));
    }
    // If only one side has an answer, that one counts; if neither has, the result is false and
    // entries are keyed "component".
    if (numbered[1] && numbered[2]) return choose<bool>(numbered[0], *numbered[1], *numbered[2]);
    return numbered[2].value_or(numbered[1].value_or(false));
  }

  SceneResult<Object> make_object(std::int64_t file_id) {
    const Entity* entity = g_.get(EntityId(file_id_text(file_id)));
    const Head* head = entity ? combine_.head_of(entity->id) : nullptr;
    if (!head) return std::unexpected(cannot_hold());
    MemberLists versions{};
    for (std::size_t v = 0; v < 3; ++v) {
      const Object* o = object_in(sides_[v], file_id);
      versions[v] = o ? o->node.if_map() : nullptr;
    }
    // The empty prefix marks the top level, where emit_map looks at the folded marks.
    auto members = TARNEL_TRY(combine_.emit_map(*entity, Fields::of(entity->props), versions, ""));
    return Object{head->class_id, file_id, head->stripped, entity->class_name, Node::map(std::move(members))};
  }

  const graph::SceneGraph& g_;
  const std::array<Side, 3>& sides_;
  Combine combine_;
  std::unordered_set<std::int64_t> file_ids_;
};

// What the new document says of one entity: its class number and folded marks.
struct Written {
  const Document& doc;
  const Outline& outline;

  std::pair<std::uint32_t, std::uint8_t> of(const EntityId& id) const {
    auto file_id = parse_file_id(id.text());
    auto it = file_id ? outline.index.find(*file_id) : outline.index.end();
    // Zero is none of the class numbers tested below and carries no marks, so an unknown id passes
    // none of those tests.
    if (it == outline.index.end()) return {0, 0};
    return {doc.objects[it->second].class_id, outline.folded[it->second]};
  }
  std::uint32_t class_of(const EntityId& id) const { return of(id).first; }
  std::uint8_t folded_of(const EntityId& id) const { return of(id).second; }
};

// The lists are taken by value, so sorting leaves the caller's alone. The ids 2, 1 and 1, 2 match
// only when in_order is false.
bool same_ids(std::vector<EntityId> a, std::vector<EntityId> b, bool in_order) {
  if (!in_order) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
  }
  return a == b;
}

template <typename Keep>
std::vector<EntityId> kept(const std::vector<EntityId>& list, Keep&& keep) {
  std::vector<EntityId> out;
  std::copy_if(list.begin(), list.end(), std::back_inserter(out), keep);
  return out;
}

}  // namespace

SceneError cannot_hold() { return SceneError::not_yet("a combined scene that a Unity file cannot hold as it is"); }

// Compares g with r, the outline of doc. The order of components, child objects and top objects
// counts only where the document's folded marks say that a member records it; elsewhere both lists
// are sorted first.
bool same_scene(const graph::SceneGraph& g, const Document& doc, const Outline& r) {
  // Equal counts, with each id of g found in r below, mean that both hold the same ids.
  if (g.entities.size() != r.graph.entities.size()) return false;
  const Written written{doc, r};
  for (const auto& [id, e] : g.entities) {
    const Entity* other = r.graph.get(id);
    if (!other || other->class_name != e.class_name || other->parent != e.parent || !(other->props == e.props)) {
      return false;
    }
    const std::uint8_t marks = written.folded_of(id);
    auto component = [&](const EntityId& c) { return (written.folded_of(c) & kFoldGameObject) != 0; };
    if (!same_ids(kept(g.children(id), component), kept(r.graph.children(id), component), marks & kFoldComponent)) {
      return false;
    }
    auto child_object = [&](const EntityId& c) {
      const auto [class_id, folded] = written.of(c);
      return class_id == kGameObject || (is_transform_class(class_id) && !(folded & kFoldGameObject));
    };
    // Child order is recorded by a transform. If this entity is one, its own mark decides;
    // otherwise its children are searched for a component with the kFoldChildren mark, which is
    // how a game object gets its answer.
    bool ordered;
    if (is_transform_class(written.class_of(id))) {
      ordered = marks & kFoldChildren;
    } else {
      const auto& kids = r.graph.children(id);
      ordered = std::any_of(kids.begin(), kids.end(), [&](const EntityId& c) {
        const std::uint8_t f = written.folded_of(c);
        return (f & kFoldGameObject) && (f & kFoldChildren);
      });
    }
    if (!same_ids(kept(g.children(id), child_object), kept(r.graph.children(id), child_object), ordered)) return false;
  }
  auto top_object = [&](const EntityId& id) {
    const std::uint32_t class_id = written.class_of(id);
    return class_id == kGameObject || class_id == kPrefabInstance;
  };
  // One object with the kFoldRoots mark is enough to make the order at the top count.
  const bool roots_kept = std::any_of(r.folded.begin(), r.folded.end(), [](std::uint8_t f) { return f & kFoldRoots; });
  return same_ids(kept(g.top, top_object), kept(r.graph.top, top_object), roots_kept);
}

SceneResult<Combined> combine(const graph::SceneGraph& combined, const std::array<Side, 3>& sides) {
  return Combiner(combined, sides).run();
}

namespace {

// Each Side points to its document, so the three documents must outlive the result.
SceneResult<std::array<Side, 3>> make_sides(const Document& base, const Document& ours, const Document& theirs) {
  std::array<Side, 3> sides;
  const std::array<const Document*, 3> docs = {&base, &ours, &theirs};
  for (std::size_t v = 0; v < 3; ++v) {
    auto o = TARNEL_TRY(outline(*docs[v]));
    sides[v] = Side{std::move(o), docs[v]};
  }
  return sides;
}

}  // namespace

// For a graph combined beforehand: no graph merge is run, and the result is a document or the
// clashes, not bytes.
SceneResult<Combined> apply(const graph::SceneGraph& combined, const Document& base, const Document& ours,
                            const Document& theirs) {
  auto sides = TARNEL_TRY(make_sides(base, ours, theirs));
  return combine(combined, sides);
}

SceneResult<graph::SceneMerge> merge_documents(const Document& base, const Document& ours, const Document& theirs) {
  auto sides = TARNEL_TRY(make_sides(base, ours, theirs));
  auto merged = graph::merge_scene_with(sides[0].outline.graph, sides[1].outline.graph, sides[2].outline.graph, false);
  // A clashing graph is not rebuilt, so clashes that only rebuilding finds are not reported
  // together with these.
  if (!merged.conflicts.empty()) return graph::SceneMerge::of_clashes(std::move(merged.conflicts));
  auto combined = TARNEL_TRY(combine(merged.graph, sides));
  if (auto* clashes = std::get_if<std::vector<graph::SceneConflict>>(&combined)) {
    return graph::SceneMerge::of_clashes(std::move(*clashes));
  }
  return graph::SceneMerge::of_bytes(std::get<Document>(combined).write());
}

SceneResult<graph::SceneMerge> merge(std::span<const std::uint8_t> base, std::span<const std::uint8_t> ours,
                                     std::span<const std::uint8_t> theirs) {
  return read_then_merge(parse, merge_documents, base, ours, theirs);
}

}  // namespace tarnel::scene::unity
