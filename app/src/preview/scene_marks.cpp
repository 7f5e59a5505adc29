/*
 * Compares versions of a scene and works out which of its things to mark as changed, added,
 * removed, theirs or clashing. Each version is read into a graph and flattened into a list,
 * parents first, with a fingerprint of each thing's own content. The lists of two or three
 * versions are compared by id, which gives a map from id to mark. A version then turns its map
 * into counted rows, paths and marked things, passing marks on undrawn things to the nodes that
 * use them. The graph is kept beside the list only within a size budget, for listing paths and
 * merging.
 */
#include "app/preview/scene_marks.h"

#include <algorithm>
#include <set>

#include "cas/blake3.h"
#include "platform/bytes.h"
#include "scene/entry.h"
#include "scene/graph/changed_paths.h"
#include "scene/graph/merge.h"
#include "scene/graph/scene_conflict.h"
#include "scene/kind.h"

namespace tarnel::app::preview::marks {
namespace {

using scene::graph::Entity;
using scene::graph::EntityId;
using scene::graph::PropValue;
using scene::graph::SceneGraph;

bool is_roblox(std::uint8_t kind) { return kind == 1 || kind == 2; }
bool is_marked_kind(std::uint8_t kind) { return kind == 1 || kind == 2 || kind == 6 || kind == 7; }

// The length goes first, as 8 bytes with the lowest first, so that neighbouring texts can't run
// together: "ab", "c" and "a", "bc" give different input to the hash.
void put_text(platform::Bytes& out, std::string_view text) {
  const std::uint64_t length = text.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  out.insert(out.end(), text.begin(), text.end());
}

// Its own content: class, name, parent and properties; not its id nor its
// children, so a change inside it leaves it as it was.
Fingerprint fingerprint_of(const Entity& entity) {
  platform::Bytes input;
  put_text(input, entity.class_name);
  put_text(input, entity.name);
  // Moving a thing to another parent changes its fingerprint. No parent counts as an empty text.
  put_text(input, entity.parent ? entity.parent->text() : std::string_view());
  for (const auto& [key, value] : entity.props) {
    put_text(input, key);
    value.encode(input);
  }
  const auto digest = cas::blake3::hash(std::span(input.data(), input.size()));
  Fingerprint print{};
  std::copy_n(digest.begin(), print.size(), print.begin());
  return print;
}

// A rough size, counted against the graph budget. One property with a 4 byte key and a 10 byte
// text gives 512 + 4 + 144 + 66 = 726.
std::uint64_t entity_weight(const Entity& entity) {
  std::uint64_t total = 512;
  for (const auto& [key, value] : entity.props) total += key.size() + 144 + weight(value);
  return total;
}

// A thing still to be visited; `parent` is the position in the version's list of the parent
// already placed there.
struct Pending {
  std::optional<std::size_t> parent;
  EntityId id;
  Spot spot;
};

std::vector<std::string> nonempty(std::vector<std::string> paths) {
  std::erase_if(paths, [](const std::string& path) { return path.empty(); });
  return paths;
}

std::optional<std::pair<Version, Version>> read_two(std::uint8_t kind, std::optional<Bytes> a, std::optional<Bytes> b) {
  auto first = Version::read(kind, a);
  if (!first) return std::nullopt;
  auto second = Version::read(kind, b);
  if (!second) return std::nullopt;
  return std::pair(std::move(*first), std::move(*second));
}

// Null when the version lacks the id; otherwise a pointer into the version, valid as long as its
// list is left alone.
const Fingerprint* print_in(const Version& version, const EntityId& id) {
  auto found = version.index.find(id);
  return found == version.index.end() ? nullptr : &version.things[found->second].fingerprint;
}

bool same(const Fingerprint* a, const Fingerprint* b) {
  // Missing on both sides counts as the same, missing on one side as a difference.
  if (!a || !b) return a == b;
  return *a == *b;
}

MarkMap only_in(const MarkMap& map, const Version& version) {
  MarkMap kept;
  for (const auto& [id, mark] : map) {
    if (version.index.contains(id)) kept.emplace(id, mark);
  }
  return kept;
}

// Cut to 240 characters (code points), then "…".
std::string shortened(const std::string& path) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < path.size(); ++at) {
    // Continuation bytes of UTF-8 aren't counted, so the cut falls before a whole character. The
    // test runs when a further character begins, so a path of exactly the longest length stays
    // uncut.
    if ((static_cast<unsigned char>(path[at]) & 0xC0) == 0x80) continue;
    if (characters++ == kLongestPath) return path.substr(0, at) + "\u2026";
  }
  return path;
}

}  // namespace

// Each value costs 56 plus its content, with nested values counted in full: a list of two empty
// texts is 3 × 56 = 168.
std::uint64_t weight(const PropValue& value) {
  std::uint64_t total = 56;
  if (const auto* text = value.if_text()) total += text->size();
  if (const auto* bytes = value.if_bytes()) total += bytes->bytes.size();
  if (const auto* list = value.if_list()) {
    for (const auto& item : *list) total += weight(item);
  }
  if (const auto* map = value.if_map()) {
    for (const auto& [key, item] : *map) total += key.size() + weight(item);
  }
  if (const auto* named = value.if_named()) {
    for (const auto& item : named->values) total += weight(item);
  }
  return total;
}

// Absent bytes give an empty version, while bytes that can't be read give no version at all. The
// walk uses its own stack instead of recursion, so a deep scene doesn't use up the call stack.
std::optional<Version> Version::read(std::uint8_t kind, std::optional<Bytes> bytes) {
  SceneGraph graph;
  if (bytes) {
    auto read = scene::read_graph(kind, *bytes);
    if (!read) return std::nullopt;
    graph = std::move(*read);
  }
  const bool roblox = is_roblox(kind);
  Version version;
  std::vector<Pending> stack;
  for (std::size_t i = 0; i < graph.top.size(); ++i) {
    const Entity* root = graph.get(graph.top[i]);
    if (!root) continue;
    stack.push_back({std::nullopt, root->id,
                     roblox ? Spot::child(std::nullopt, i, root->class_name) : Spot::of_word(root->id.text())});
  }
  std::uint64_t budget = 0;
  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    const Entity* entity = graph.get(next.id);
    if (!entity) continue;
    budget += entity_weight(*entity);
    VersionThing thing{next.parent, {}, entity->id, fingerprint_of(*entity), next.spot, false, false};
    // References are gathered only for the other kinds, where undrawn things such as materials
    // pass their marks to nodes; in the Roblox kinds everything is drawable.
    if (!roblox) {
      for (const auto& [key, value] : entity->props) {
        value.each_ref([&thing](const EntityId& id) { thing.refs.push_back(id); });
      }
    }
    thing.drawable = roblox || entity->class_name == "node";
    // Top-level things are drawable but not shown.
    thing.shown = thing.drawable && next.parent.has_value();
    const std::size_t position = version.things.size();
    // The position is taken before the push, and children carry it as their parent. That keeps a
    // parent ahead of its children in the list.
    version.index.emplace(entity->id, position);
    version.things.push_back(std::move(thing));
    const auto& children = graph.children(entity->id);
    for (std::size_t i = 0; i < children.size(); ++i) {
      const Entity* child = graph.get(children[i]);
      if (!child) continue;
      // `i` counts children that the graph lacks too, so a gap doesn't shift the spots of those
      // after it.
      stack.push_back({position, child->id, Spot::child(next.spot, i, roblox ? std::string(child->class_name) : std::string())});
    }
  }
  // Over budget, the list and its fingerprints still serve for marking, but `between` then gives
  // no paths and `clash` can't merge.
  if (budget <= kGraphBudget) version.graph = std::move(graph);
  return version;
}

Marks Version::marked(const MarkMap& given, const std::vector<std::string>& all_paths) const {
  Marks marks;
  // Rows count the marks as given, before they spread to users below: one changed material used by
  // ten nodes counts once. Marks with no entries get no row.
  for (Mark mark : {Mark::Changed, Mark::Theirs, Mark::Added, Mark::Removed, Mark::Clashing}) {
    const auto count = static_cast<std::uint64_t>(
        std::count_if(given.begin(), given.end(), [mark](const auto& entry) { return entry.second == mark; }));
    if (count > 0) marks.rows.push_back(Row{mark, count});
  }
  for (std::size_t i = 0; i < all_paths.size() && i < kMaxPaths; ++i) marks.paths.push_back(shortened(all_paths[i]));
  marks.more = all_paths.size() > kMaxPaths ? all_paths.size() - kMaxPaths : 0;

  MarkMap map = given;
  if (!map.empty()) {
    std::unordered_map<EntityId, std::vector<std::size_t>> referrers;
    for (std::size_t i = 0; i < things.size(); ++i) {
      for (const auto& id : things[i].refs) referrers[id].push_back(i);
    }
    // A changed mesh, material or accessor marks every node that uses it,
    // directly or through other undrawn things.
    std::set<std::pair<std::size_t, Mark>> handled;
    std::vector<std::pair<std::size_t, Mark>> stack;
    auto push_referrers = [&](const EntityId& id, Mark mark) {
      if (auto found = referrers.find(id); found != referrers.end()) {
        for (std::size_t r : found->second) stack.emplace_back(r, mark);
      }
    };
    for (const auto& thing : things) {
      if (thing.drawable) continue;
      auto own = given.find(thing.id);
      if (own == given.end()) continue;
      // A node that uses an added or removed material has itself been neither added nor removed,
      // so it shows as changed. The other marks pass on as they are.
      const Mark passed = own->second == Mark::Added || own->second == Mark::Removed ? Mark::Changed : own->second;
      push_referrers(thing.id, passed);
    }
    while (!stack.empty()) {
      auto [position, mark] = stack.back();
      stack.pop_back();
      if (!handled.insert({position, mark}).second) continue;
      const auto& thing = things[position];
      // Spreading stops at a drawable thing. If it already has a mark, the larger of the two
      // stays; an undrawn thing hands the mark on to its own users.
      if (thing.drawable) {
        auto [entry, fresh] = map.try_emplace(thing.id, mark);
        if (!fresh) entry->second = *larger(entry->second, mark);
      } else {
        push_referrers(thing.id, mark);
      }
    }
  }
  // Keeps the order of `things`, since each `parent` is a position in that list.
  for (const auto& thing : things) {
    auto found = map.find(thing.id);
    marks.things.push_back(Thing{thing.spot, thing.parent, thing.shown,
                                 found == map.end() ? MaybeMark{} : MaybeMark{found->second}});
  }
  return marks;
}

// Gives one set of marks for each side, or nothing for an unmarked kind or an unreadable side. An
// absent older side marks everything in the newer one as added, and an absent newer side marks
// everything in the older one as removed.
std::optional<std::pair<Marks, Marks>> between(std::string_view path, std::optional<Bytes> older,
                                               std::optional<Bytes> newer) {
  const auto kind = scene::kind_of(path);
  if (!is_marked_kind(kind)) return std::nullopt;
  auto versions = read_two(kind, older, newer);
  if (!versions) return std::nullopt;
  const auto& [before, after] = *versions;
  MarkMap older_map, newer_map;
  for (const auto& thing : before.things) {
    const auto* now = print_in(after, thing.id);
    if (!now) older_map.emplace(thing.id, Mark::Removed);
    else if (*now != thing.fingerprint) older_map.emplace(thing.id, Mark::Changed);
  }
  for (const auto& thing : after.things) {
    const auto* then = print_in(before, thing.id);
    if (!then) newer_map.emplace(thing.id, Mark::Added);
    else if (*then != thing.fingerprint) newer_map.emplace(thing.id, Mark::Changed);
  }
  std::vector<std::string> paths;
  if (before.graph && after.graph) paths = nonempty(scene::graph::changed_paths(*before.graph, *after.graph));
  return std::pair(before.marked(older_map, paths), after.marked(newer_map, paths));
}

// Compares both sides with their base by id. Ids that only one side altered are settled by
// fingerprint alone; those that both altered differently are left to the merge.
std::optional<std::pair<Marks, Marks>> clash(std::string_view path, std::optional<Bytes> base_bytes,
                                             std::optional<Bytes> mine_bytes, std::optional<Bytes> theirs_bytes) {
  const auto kind = scene::kind_of(path);
  if (!is_marked_kind(kind)) return std::nullopt;
  auto base = Version::read(kind, base_bytes);
  if (!base) return std::nullopt;
  auto sides = read_two(kind, mine_bytes, theirs_bytes);
  if (!sides) return std::nullopt;
  const auto& [mine, theirs] = *sides;
  std::set<EntityId> ids;
  for (const Version* version : {static_cast<const Version*>(&*base), &mine, &theirs}) {
    for (const auto& thing : version->things) ids.insert(thing.id);
  }
  MarkMap map;
  std::vector<EntityId> doubly;
  for (const auto& id : ids) {
    const auto *b = print_in(*base, id), *m = print_in(mine, id), *t = print_in(theirs, id);
    const bool mine_same = same(m, b), theirs_same = same(t, b);
    if (mine_same && theirs_same) continue;
    // Here only theirs differs from the base: present means theirs altered or added it, absent
    // means theirs removed it. The next case mirrors this for mine, where an addition is marked as
    // changed.
    if (mine_same) map.emplace(id, t ? Mark::Theirs : Mark::Removed);
    else if (theirs_same) map.emplace(id, m ? Mark::Changed : Mark::Removed);
    else if (same(m, t)) map.emplace(id, Mark::Changed);
    else doubly.push_back(id);
  }
  std::vector<std::string> paths;
  if (!base->graph || !mine.graph || !theirs.graph) {
    // Without all three graphs there is no merge to ask, so each double change counts as a clash
    // and no paths are listed.
    for (const auto& id : doubly) map.insert_or_assign(id, Mark::Clashing);
  } else {
    auto merged = scene::graph::merge_scene_with(*base->graph, *mine.graph, *theirs.graph, false);
    // The merge may have combined the two changes.
    for (const auto& id : doubly) map.insert_or_assign(id, Mark::Changed);
    // Runs after the ids were set to changed, so that the ids a conflict names end up as clashing.
    for (const auto& conflict : merged.conflicts) {
      for (const auto& id : scene::graph::ids_named(conflict)) map.insert_or_assign(id, Mark::Clashing);
      paths.push_back(scene::graph::text_of(conflict));
    }
  }
  // Each side gets only marks for ids it holds, so a thing that theirs removed is marked and
  // counted in mine alone. Both sides list the same conflict texts.
  return std::pair(mine.marked(only_in(map, mine), paths), theirs.marked(only_in(map, theirs), paths));
}

}  // namespace tarnel::app::preview::marks
