/*
 * Builds the body of one object from a combined entity. Property paths are first unfolded into a
 * tree of member names; emit_map and emit then walk that tree beside the three versions' maps,
 * which guide the order of members and keyed entries. Members without a property are made from the
 * graph's parent and child links. For these the heads must be filled in beforehand, since they
 * tell components, transforms and game objects apart. Clashes are collected while the walk goes
 * on, but a value that cannot be written ends it.
 */
#include "scene/unity/emit.h"

#include <algorithm>
#include <unordered_set>

#include "platform/try.h"
#include "scene/graph/part_path.h"
#include "scene/unity/format.h"
#include "scene/unity/merge_order.h"
#include "scene/unity/values.h"

namespace tarnel::scene::unity {

namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;

Node link_to(const EntityId& id) { return Node::scalar("{fileID: " + id.str() + "}"); }
Node null_link() { return Node::scalar("{fileID: 0}"); }
Node empty_list() { return Node::scalar("[]"); }

std::optional<std::vector<std::string>> names_of(const Node::Map* members) {
  if (!members) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(members->size());
  for (const Member& m : *members) names.push_back(m.name);
  return names;
}

// The entry keys of a version's node for a keyed list.
std::optional<std::vector<std::string>> keys_of(const Node* node) {
  if (!node) return std::nullopt;
  if (const std::string* text = node->if_scalar()) {
    if (*text == "[]") return std::vector<std::string>{};
    return std::nullopt;
  }
  if (const Node::List* items = node->if_list()) return modification_keys(*items);
  return std::nullopt;
}

}  // namespace

// A property "a.b[k]" is stored under child a, then b, as keyed entry k, and "a.b" as the value of
// that same node. The tree points into props, so props must outlive it.
Fields Fields::of(const graph::Props& props) {
  Fields root;
  for (const auto& [name, value] : props) {
    std::string_view path = name;
    std::optional<std::string> key;
    // The key is cut off before the path is split, so dots inside the brackets stay in it:
    // "a.b[c.d]" gives the path "a.b" and the key "c.d".
    if (const std::size_t bracket = path.find('['); bracket != std::string_view::npos) {
      std::string_view rest = path.substr(bracket + 1);
      if (rest.ends_with(']')) rest.remove_suffix(1);
      key = std::string(rest);
      path = path.substr(0, bracket);
    }
    Fields* node = &root;
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = path.find('.', start);
      node = &node->children[unescape_key(path.substr(start, dot == std::string_view::npos ? path.npos : dot - start))];
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    if (key) {
      node->keyed[*key] = &value;
    } else {
      node->value = &value;
    }
  }
  return root;
}

const Head* Combine::head_of(const EntityId& id) const {
  auto it = heads_.find(id);
  return it == heads_.end() ? nullptr : &it->second;
}

void Combine::push_both_changed(const Entity& entity, std::string property) {
  clashes_.push_back(graph::conflict::BothChanged{graph::path_of(merged_, entity.id), std::move(property), std::nullopt,
                                                  std::nullopt, std::nullopt, entity.id});
}

SceneResult<Node::Map> Combine::emit_map(const Entity& entity, const Fields& fields, const MemberLists& versions,
                                         const std::string& prefix) {
  // Folded marks apply only to an entity's top-level members; a nested member that happens to
  // share such a name is an ordinary field.
  const Head* head = prefix.empty() ? head_of(entity.id) : nullptr;
  const std::uint8_t folded = head ? head->folded : 0;
  auto order = merge_order(names_of(versions[0]), names_of(versions[1]), names_of(versions[2]),
                           [&](const std::string& name) { return fields.children.contains(name) || (folded & folded_bit(name)); });
  std::unordered_set<std::string> placed(order.begin(), order.end());
  // Names with a property that the order left out go last, in byte order, so no property is
  // dropped.
  for (const auto& [name, child] : fields.children) {
    if (!placed.contains(name)) order.push_back(name);
  }
  Node::Map out;
  out.reserve(order.size());
  for (const std::string& name : order) {
    auto child = fields.children.find(name);
    // A name without a property is taken to be a folded member, whose value the graph holds.
    if (child == fields.children.end()) {
      out.push_back(Member{name, made_node(entity, name)});
      continue;
    }
    auto node = TARNEL_TRY(emit(entity, name, child->second, versions, prefix));
    out.push_back(Member{name, std::move(node)});
  }
  return out;
}

// A node can have one shape only: a value alone goes to node_from, children alone become a map,
// and keyed entries need the marker value beside them. Other mixes are clashes, such as "a" and
// "a.b" both having values. A clash returns an empty node, so the remaining members are still
// walked.
SceneResult<Node> Combine::emit(const Entity& entity, const std::string& name, const Fields& child,
                                const MemberLists& versions, const std::string& prefix) {
  const std::string path = prefix + escape_key(name);
  std::array<const Node*, 3> nodes{};
  for (std::size_t v = 0; v < 3; ++v) nodes[v] = versions[v] ? member(*versions[v], name) : nullptr;
  if (!child.value) {
    if (!child.keyed.empty() || child.children.empty()) {
      push_both_changed(entity, path);
      return Node();
    }
    MemberLists inner{};
    for (std::size_t v = 0; v < 3; ++v) inner[v] = nodes[v] ? nodes[v]->if_map() : nullptr;
    auto map = TARNEL_TRY(emit_map(entity, child, inner, path + "."));
    return Node::map(std::move(map));
  }
  if (!child.children.empty()) {
    push_both_changed(entity, path);
    return Node();
  }
  // This test must come before the one for stray keys, because with the marker the keyed entries
  // are the list itself.
  if (is_keyed_entries_marker(*child.value)) return keyed_list(child, nodes);
  if (!child.keyed.empty()) {
    push_both_changed(entity, path);
    return Node();
  }
  return node_from(*child.value);
}

SceneResult<Node> Combine::keyed_list(const Fields& child, const std::array<const Node*, 3>& nodes) {
  auto order = merge_order(keys_of(nodes[0]), keys_of(nodes[1]), keys_of(nodes[2]),
                           [&](const std::string& key) { return child.keyed.contains(key); });
  std::unordered_set<std::string> placed(order.begin(), order.end());
  for (const auto& [key, value] : child.keyed) {
    if (!placed.contains(key)) order.push_back(key);
  }
  // A list without entries is written as the text "[]", the form that keys_of reads as an empty
  // list.
  if (order.empty()) return empty_list();
  Node::List items;
  items.reserve(order.size());
  for (const std::string& key : order) {
    auto entry = child.keyed.find(key);
    if (entry == child.keyed.end()) continue;
    auto item = node_from(*entry->second);
    if (!item) return item;
    items.push_back(std::move(*item));
  }
  return Node::list(std::move(items));
}

// The mark tells that the graph parent is this entity's game object, which game_object_of relies
// on.
bool Combine::is_component(const EntityId& id) const {
  const Head* head = head_of(id);
  return head && (head->folded & kFoldGameObject);
}

const Entity* Combine::game_object_of(const Entity& e) const {
  if (!e.parent || !is_component(e.id)) return &e;
  return merged_.get(*e.parent);
}

const Entity* Combine::transform_component(const Entity& game_object) const {
  for (const EntityId& child : merged_.children(game_object.id)) {
    const Head* head = head_of(child);
    if (head && (head->folded & kFoldGameObject) && is_transform_class(head->class_id)) return merged_.get(child);
  }
  return nullptr;
}

// Gives a game object's transform component, or x itself when it is a transform that is not a
// component. A transform with the mark gives null, as do a null x and other classes.
const Entity* Combine::transform_of(const Entity* x) const {
  const Head* head = x ? head_of(x->id) : nullptr;
  if (!head) return nullptr;
  if (head->class_id == kGameObject) return transform_component(*x);
  if (is_transform_class(head->class_id) && !(head->folded & kFoldGameObject)) return x;
  return nullptr;
}

Node Combine::made_node(const Entity& entity, std::string_view name) const {
  if (name == "m_GameObject") return entity.parent ? link_to(*entity.parent) : null_link();
  if (name == "m_Component") {
    const Head* head = head_of(entity.id);
    Node::List items;
    for (const EntityId& child : merged_.children(entity.id)) {
      const Head* child_head = head_of(child);
      if (!child_head || !(child_head->folded & kFoldGameObject)) continue;
      // In a numbered list the entry for a Transform is keyed "4"; in other lists each key is
      // "component".
      const std::string key = head && head->numbered ? std::to_string(child_head->class_id) : "component";
      items.push_back(Node::map({Member{key, link_to(child)}}));
    }
    return items.empty() ? empty_list() : Node::list(std::move(items));
  }
  // The graph nests game objects while the file links transforms, so the way goes up to the game
  // object, on to its parent and down to that one's transform. With object 20 under object 10, and
  // transforms 21 and 11, the m_Father of 21 links to 11.
  if (name == "m_Father") {
    const Entity* game_object = game_object_of(entity);
    const Entity* parent = game_object && game_object->parent ? merged_.get(*game_object->parent) : nullptr;
    const Entity* father = transform_of(parent);
    return father ? link_to(father->id) : null_link();
  }
  if (name == "m_Children") {
    Node::List items;
    if (const Entity* game_object = game_object_of(entity)) {
      for (const EntityId& child : merged_.children(game_object->id)) {
        // The game object's own components are among these children too. The marked ones, its own
        // transform included, give null here and are left out.
        if (const Entity* transform = transform_of(merged_.get(child))) items.push_back(link_to(transform->id));
      }
    }
    return items.empty() ? empty_list() : Node::list(std::move(items));
  }
  // Any name not matched above ends up here, so callers must pass only folded members. A game
  // object is listed by its transform, a prefab instance by itself.
  Node::List roots;  // m_Roots
  for (const EntityId& id : merged_.top) {
    const Head* head = head_of(id);
    if (!head) continue;
    if (head->class_id == kGameObject) {
      if (const Entity* transform = transform_component(*merged_.get(id))) roots.push_back(link_to(transform->id));
    } else if (head->class_id == kPrefabInstance) {
      roots.push_back(link_to(id));
    }
  }
  return roots.empty() ? empty_list() : Node::list(std::move(roots));
}

SceneResult<Node> node_from(const PropValue& value) {
  switch (value.tag()) {
    case PropValue::Tag::Empty: return Node();
    case PropValue::Tag::Text: return Node::scalar(*value.if_text());
    case PropValue::Tag::Ref: return link_to(value.if_ref()->id);
    case PropValue::Tag::List: {
      Node::List items;
      for (const PropValue& item : *value.if_list()) {
        auto node = node_from(item);
        if (!node) return node;
        items.push_back(std::move(*node));
      }
      return Node::list(std::move(items));
    }
    case PropValue::Tag::Map: {
      Node::Map members;
      for (const auto& [name, item] : *value.if_map()) {
        auto node = node_from(item);
        if (!node) return node;
        members.push_back(Member{name, std::move(*node)});
      }
      return Node::map(std::move(members));
    }
    default: return std::unexpected(SceneError::not_yet("a value of a kind Unity's files do not have"));
  }
}

}  // namespace tarnel::scene::unity
