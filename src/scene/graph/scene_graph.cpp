/*
 * Builds, walks, checks and edits a scene kept in three stores that must agree: the top-level ids,
 * the entities by id and the child lists by parent. Each entity also names its own parent, so
 * every link stands twice, once in a list and once in the entity. `build` derives all of it from a
 * flat list after one sort, and the walks go down from `top` through the child lists. The edits
 * that move an entity change the lists through `detach` and `attach`, after their checks have
 * passed.
 */
#include "scene/graph/scene_graph.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "scene/graph/forest_positions.h"
#include "scene/graph/id_index.h"
#include "scene/graph/part_path.h"

namespace tarnel::scene::graph {

namespace {

// `children` returns a reference, so an entity without a list needs an empty one that outlives the
// call.
const std::vector<EntityId> kNoIds;

}  // namespace

// The index holds addresses inside the graph's store, so it must not be used after an edit that
// moves or removes entities.
IdIndex<const Entity> index_entities(const SceneGraph& g) {
  IdIndex<const Entity> index(g.entities.size());
  for (const auto& [id, e] : g.entities) index.insert(id, &e);
  return index;
}

IdIndex<const std::vector<EntityId>> index_child_lists(const SceneGraph& g) {
  IdIndex<const std::vector<EntityId>> index(g.child_lists.size());
  for (const auto& [id, list] : g.child_lists) index.insert(id, &list);
  return index;
}

namespace {

// The id whose second copy comes first in document order, as a reader
// adding the entities one by one would meet it; none when all differ.
// `order` holds document places sorted by id, equal ids by place.
std::optional<std::size_t> first_repeat(const std::vector<Entity>& list, const std::vector<std::size_t>& order) {
  std::optional<std::size_t> repeat;
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (list[order[i]].id != list[order[i - 1]].id) continue;
    if (i >= 2 && list[order[i - 2]].id == list[order[i]].id) continue;  // only the second copy counts
    // Runs of equal ids come in id order, not document order, so the smallest place wins. For the
    // ids b, a, a, b the run of a offers place 2 and the run of b place 3, and 2 is kept.
    if (!repeat || order[i] < *repeat) repeat = order[i];
  }
  return repeat;
}

// Only these kinds of value can hold a reference.
bool holds_refs(const PropValue& value) {
  const auto tag = value.tag();
  return tag == PropValue::Tag::Ref || tag == PropValue::Tag::List || tag == PropValue::Tag::Map ||
         tag == PropValue::Tag::Named;
}

// A few keys one by one, many in one pass over the store.
template <typename Map>
void erase_all(Map& map, const std::unordered_set<EntityId>& keys) {
  if (keys.size() <= 8) {
    for (const EntityId& key : keys) map.erase(key);
  } else {
    map.erase_if([&](const typename Map::value_type& item) { return keys.contains(item.first); });
  }
}

}  // namespace

namespace {

constexpr std::size_t kNoParent = kTopLevel;

// Document places in id order, equal ids by place. The keys carry each
// id's first bytes, so that sorting a million entities seldom reads them.
std::vector<std::size_t> id_order(const std::vector<Entity>& list) {
  struct Key {
    std::uint64_t head;
    const EntityId* id;
    std::size_t at;
  };
  std::vector<Key> keys(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys[i] = {list[i].id.head(), &list[i].id, i};
  // The keys start in document order and the sort is stable, so equal ids keep that order, which
  // `first_repeat` relies on. Ordering by head must agree with ordering by whole id, because
  // `build` searches the result by whole id.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return a.head != b.head ? a.head < b.head : *a.id < *b.id;
  });
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].at;
  return order;
}

// The child lists of entities given in document order: each parent's
// children in the order they stand, the lists in the parents' id order, so
// that they fill the graph's store in one pass. `parent_at` holds each
// entity's parent's place in id order.
ChildLists child_lists_of(const std::vector<Entity>& list, const std::vector<std::size_t>& parent_at) {
  std::vector<std::size_t> inside;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (parent_at[i] != kNoParent) inside.push_back(i);
  }
  // Stability keeps siblings in document order: places 1, 2 and 3 with parents at 4, 0 and 4
  // become 2, 1, 3, which gives the lists [2] and [1, 3].
  std::stable_sort(inside.begin(), inside.end(),
                   [&](std::size_t a, std::size_t b) { return parent_at[a] < parent_at[b]; });
  ChildLists lists;
  for (std::size_t i = 0; i < inside.size();) {
    const std::size_t parent = parent_at[inside[i]];
    std::vector<EntityId> kids;
    for (; i < inside.size() && parent_at[inside[i]] == parent; ++i) kids.push_back(list[inside[i]].id);
    // The inner loop has moved `i` past the group, so the last sibling is asked for the parent's
    // id. A group has at least one member, so no empty list is stored.
    lists.append(*list[inside[i - 1]].parent, std::move(kids));
  }
  return lists;
}

}  // namespace

// Sorting once and filling the stores in key order costs far less than
// inserting millions of entities one by one.
GraphResult<SceneGraph> SceneGraph::build(std::vector<Entity> list) {
  SceneGraph g;
  const std::vector<std::size_t> order = id_order(list);
  // Repeats are ruled out first, as a parent's place in id order is only unambiguous when each id
  // occurs once.
  if (auto repeat = first_repeat(list, order)) return std::unexpected(GraphError::duplicate_id(list[*repeat].id));

  std::vector<EntityId> sorted;
  sorted.reserve(list.size());
  for (std::size_t at : order) sorted.push_back(list[at].id);
  std::vector<std::size_t> parent_at(list.size(), kNoParent);  // by document place
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Entity& e = list[i];
    if (!e.parent) {
      g.top.push_back(e.id);
      continue;
    }
    // `sorted` already holds every id, so a parent is found even when it stands later in the
    // document than its child.
    auto found = std::lower_bound(sorted.begin(), sorted.end(), *e.parent);
    if (found == sorted.end() || *found != *e.parent) {
      return std::unexpected(GraphError::missing_parent(e.id, *e.parent));
    }
    parent_at[i] = static_cast<std::size_t>(found - sorted.begin());
  }
  g.child_lists = child_lists_of(list, parent_at);
  std::vector<std::size_t> parent_by_id(list.size());
  // `parent_at` is indexed by document place but holds places in id order; here both become id
  // order. For c (inside a) followed by a, `order` is 1, 0 and `parent_at` is 0, none, which turns
  // into none, 0.
  for (std::size_t i = 0; i < order.size(); ++i) parent_by_id[i] = parent_at[order[i]];
  if (auto unreached = first_unreached(parent_by_id)) return std::unexpected(GraphError::cycle(sorted[*unreached]));
  g.entities.reserve(list.size());
  // This must come last: it empties `list` and `sorted`, which the child lists and the error
  // reports above still read.
  for (std::size_t i = 0; i < order.size(); ++i) g.entities.append(std::move(sorted[i]), std::move(list[order[i]]));
  return g;
}

std::vector<const Entity*> SceneGraph::in_order() const {
  const std::size_t n = entities.size();
  const IdIndex<const Entity> by_id = index_entities(*this);
  const IdIndex<const std::vector<EntityId>> lists = index_child_lists(*this);
  std::vector<const Entity*> out;
  out.reserve(n);
  std::vector<const EntityId*> stack;
  // Pushed from the back, so that the first one is popped first. With a, b at the top and c, d
  // inside a, the result is a, c, d, b.
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const EntityId* id = stack.back();
    stack.pop_back();
    // Ends the walk when lists loop or name an entity twice. The test comes before the push, so a
    // graph of 3 entities can yield 4 entries, and a size above the count shows that the lists are
    // malformed.
    if (out.size() > n) break;
    const Entity* e = by_id.find(*id);
    // An id without an entity is passed over together with any list kept under it.
    if (!e) continue;
    out.push_back(e);
    const std::vector<EntityId>* kids = lists.find(*id);
    if (!kids) continue;
    for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

namespace {

// Whether a list names one entity twice.
bool repeats(std::vector<const Entity*>& listed) {
  // Reorders the caller's vector by address to bring copies together, so `is_forest` copies the
  // entries to its stack before calling.
  std::sort(listed.begin(), listed.end());
  return std::adjacent_find(listed.begin(), listed.end()) != listed.end();
}

}  // namespace

// A child is only taken from the list of the parent it names, and there is
// one list per parent, so with no list naming one entity twice the walk
// reaches each entity at most once and needs no set of what it has seen.
bool SceneGraph::is_forest() const { return is_forest(index_entities(*this)); }

bool SceneGraph::is_forest(const IdIndex<const Entity>& by_id) const {
  const IdIndex<const std::vector<EntityId>> lists = index_child_lists(*this);
  std::vector<const Entity*> listed;
  std::vector<const Entity*> stack;
  for (const EntityId& id : top) {
    const Entity* e = by_id.find(id);
    if (!e || e->parent) return false;
    listed.push_back(e);
  }
  std::size_t reached = listed.size();
  stack = listed;
  if (repeats(listed)) return false;
  while (!stack.empty()) {
    const Entity* parent = stack.back();
    stack.pop_back();
    const std::vector<EntityId>* list = lists.find(parent->id);
    if (!list) continue;
    listed.clear();
    for (const EntityId& child : *list) {
      const Entity* e = by_id.find(child);
      if (!e || e->parent != parent->id) return false;
      listed.push_back(e);
    }
    stack.insert(stack.end(), listed.begin(), listed.end());
    reached += listed.size();
    if (repeats(listed)) return false;
  }
  // Two entities that name each other as parent are never met from the top, so only the count
  // gives them away.
  if (reached != entities.size()) return false;
  // The walk sees only the lists of entities it reached and takes an empty list for a missing one,
  // so lists under unknown ids and empty lists are caught here.
  for (const auto& [parent, list] : child_lists) {
    if (!by_id.contains(parent) || list.empty()) return false;
  }
  return true;
}

bool SceneGraph::all_refs_closed() const {
  const IdIndex<const Entity> by_id = index_entities(*this);
  for (const auto& [id, e] : entities) {
    for (const auto& [name, value] : e.props) {
      if (!holds_refs(value)) continue;
      bool missing = false;
      value.each_ref([&](const EntityId& target) {
        // The callback cannot end the visit, so it leaves a flag that is tested after each value.
        if (!by_id.contains(target)) missing = true;
      });
      if (missing) return false;
    }
  }
  return true;
}

// Goes down one segment at a time and never back: with two siblings named a, "a/b" is looked for
// only inside the first. A path ending in "/" has an empty last segment, which is matched like the
// others.
std::optional<EntityId> SceneGraph::find(std::string_view path) const {
  const std::vector<EntityId>* current = &top;
  std::optional<EntityId> found;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    found.reset();
    for (const EntityId& id : *current) {
      const Entity* e = get(id);
      // The name is escaped rather than the segment unescaped, so callers must pass segments in
      // escaped form.
      if (e && escape_path_segment(e->name) == segment) {
        found = id;
        break;
      }
    }
    if (!found) return std::nullopt;
    if (slash == std::string_view::npos) return found;
    current = &children(*found);
    start = slash + 1;
  }
}

const Entity* SceneGraph::get(const EntityId& id) const {
  auto it = entities.find(id);
  return it == entities.end() ? nullptr : &it->second;
}

Entity* SceneGraph::get_mut(const EntityId& id) {
  auto it = entities.find(id);
  return it == entities.end() ? nullptr : &it->second;
}

const std::vector<EntityId>& SceneGraph::children(const EntityId& id) const {
  auto it = child_lists.find(id);
  return it == child_lists.end() ? kNoIds : it->second;
}

const std::vector<EntityId>& SceneGraph::siblings(const std::optional<EntityId>& parent) const {
  return parent ? children(*parent) : top;
}

// Changes only the lists; the entity stays in the store and keeps its parent field, which the
// caller must bring into line.
void SceneGraph::detach(const EntityId& id, const std::optional<EntityId>& parent) {
  if (!parent) {
    std::erase(top, id);
    return;
  }
  auto it = child_lists.find(*parent);
  if (it == child_lists.end()) return;
  std::erase(it->second, id);
  // A list that has lost its last child goes too, since `is_forest` refuses empty lists and
  // comparing two graphs would see a difference.
  if (it->second.empty()) child_lists.erase(it);
}

void SceneGraph::attach(const EntityId& id, const std::optional<EntityId>& parent,
                        std::optional<std::size_t> position) {
  // Creates the parent's list for its first child, and the insertion below fills it at once.
  // Whether the parent exists is for the caller to check.
  std::vector<EntityId>& list = parent ? child_lists[*parent] : top;
  if (position && *position < list.size()) {
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(*position), id);
  } else {
    list.push_back(id);
  }
}

GraphResult<void> SceneGraph::add(Entity entity, std::optional<std::size_t> position) {
  if (entities.contains(entity.id)) return std::unexpected(GraphError::duplicate_id(entity.id));
  // The parent must already be in the graph, so an entity that names itself is refused as well and
  // adding cannot close a cycle.
  if (entity.parent && !entities.contains(*entity.parent)) {
    return std::unexpected(GraphError::missing_parent(entity.id, *entity.parent));
  }
  attach(entity.id, entity.parent, position);
  // The key needs its own copy, because the entity is moved into the store in the same call.
  EntityId id = entity.id;
  entities.emplace(std::move(id), std::move(entity));
  return {};
}

// The position counts the siblings without the entity itself, as it is taken out first: in a, b,
// c, placing a at 1 gives b, a, c.
GraphResult<void> SceneGraph::place(const EntityId& id, std::size_t position) {
  const Entity* e = get(id);
  if (!e) return std::unexpected(GraphError::unknown_id(id));
  std::optional<EntityId> parent = e->parent;
  detach(id, parent);
  attach(id, parent, position);
  return {};
}

GraphResult<void> SceneGraph::reparent(const EntityId& id, const std::optional<EntityId>& new_parent,
                                       std::optional<std::size_t> position) {
  Entity* e = get_mut(id);
  if (!e) return std::unexpected(GraphError::unknown_id(id));
  if (new_parent) {
    if (!entities.contains(*new_parent)) return std::unexpected(GraphError::unknown_id(*new_parent));
    // Climbs from the new parent to the top; meeting `id` on the way means the entity would end up
    // inside itself. The step count ends the climb if the parents already form a loop.
    std::optional<EntityId> current = new_parent;
    std::size_t steps = 0;
    while (current) {
      if (*current == id) return std::unexpected(GraphError::cycle(id));
      if (++steps > entities.size()) return std::unexpected(GraphError::cycle(id));
      const Entity* up = get(*current);
      if (!up) break;
      current = up->parent;
    }
  }
  std::optional<EntityId> old_parent = e->parent;
  detach(id, old_parent);
  attach(id, new_parent, position);
  // `detach` and `attach` touch only the lists, so `e` still points at the entity.
  e->parent = new_parent;
  return {};
}

GraphResult<void> SceneGraph::rename(const EntityId& id, std::string_view name) {
  Entity* e = get_mut(id);
  if (!e) return std::unexpected(GraphError::unknown_id(id));
  // Siblings may come to share a name; `find` then takes the first.
  e->name = name;
  return {};
}

GraphResult<void> SceneGraph::set_class(const EntityId& id, std::string_view class_name) {
  Entity* e = get_mut(id);
  if (!e) return std::unexpected(GraphError::unknown_id(id));
  e->class_name = class_name;
  return {};
}

GraphResult<void> SceneGraph::set_prop(const EntityId& id, std::string name, PropValue value) {
  Entity* e = get_mut(id);
  if (!e) return std::unexpected(GraphError::unknown_id(id));
  // References in the value are not looked up here; `all_refs_closed` tells whether their targets
  // exist.
  e->props.set(std::move(name), std::move(value));
  return {};
}

GraphResult<std::optional<PropValue>> SceneGraph::remove_prop(const EntityId& id, std::string_view name) {
  Entity* e = get_mut(id);
  if (!e) return std::unexpected(GraphError::unknown_id(id));
  return e->props.remove(name);
}

// The entities are taken out first and the store closed up once: erasing
// them one by one would move its tail once per entity.
GraphResult<std::vector<Entity>> SceneGraph::remove_subtree(const EntityId& id) {
  const Entity* e = get(id);
  if (!e) return std::unexpected(GraphError::unknown_id(id));
  // The parent stays in the graph, so its list is mended here; the walk below deals only with
  // lists inside the subtree.
  detach(id, e->parent);
  std::vector<Entity> removed;
  std::vector<EntityId> stack{id};
  std::unordered_set<EntityId> gone, emptied;
  while (!stack.empty()) {
    EntityId current = std::move(stack.back());
    stack.pop_back();
    // Each id enters `emptied` and `gone` at most once, so the walk ends even if the lists loop,
    // and no entity is taken out twice.
    if (auto list = child_lists.find(current); list != child_lists.end() && emptied.insert(current).second) {
      for (auto it = list->second.rbegin(); it != list->second.rend(); ++it) stack.push_back(*it);
    }
    if (auto found = entities.find(current); found != entities.end() && gone.insert(current).second) {
      // The moved-from entity keeps its slot until the walk is over, so the lookups by key go on
      // working.
      removed.push_back(std::move(found->second));
    }
  }
  erase_all(child_lists, emptied);
  erase_all(entities, gone);
  return removed;
}

}  // namespace tarnel::scene::graph
