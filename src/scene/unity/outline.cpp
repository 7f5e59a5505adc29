/*
 * Builds an outline by running a fixed series of stages over tables with one slot per object,
 * indexed by its place in the document. The early stages resolve links into owners, fathers and
 * children and compare them with the lists the file writes; the last ones turn them into one
 * parent per object and a walk from the roots that makes the entities. Each stage relies on what
 * earlier ones settled, and the first error ends the run. A component or child list that
 * contradicts the links can stop it, while a SceneRoots list that does not fit merely stays a
 * property.
 */
#include "scene/unity/outline.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/try.h"
#include "scene/unity/format.h"

namespace tarnel::scene::unity {

namespace {

using graph::EntityId;

constexpr std::string_view kSceneRoots = "SceneRoots";

// Borrows the document, and fields_ points into its nodes, so the document must stay alive and
// unchanged meanwhile. run() moves folded_ and index_ out at the end, so one Outliner serves one
// run.
class Outliner {
 public:
  explicit Outliner(const Document& doc)
      : doc_(doc), n_(doc.objects.size()), fields_(n_), owner_(n_), components_(n_), father_(n_), children_(n_),
        parent_(n_), graph_children_(n_), root_place_(n_), folded_(n_, 0) {}

  SceneResult<Outline> run() {
    // index_fields comes first because the others dereference fields_ and look links up in index_.
    // one_transform waits until order_components has dropped unlisted components, and
    // order_children needs the father bits that find_fathers sets.
    for (auto stage : {&Outliner::index_fields, &Outliner::find_owners, &Outliner::order_components,
                       &Outliner::one_transform, &Outliner::find_fathers, &Outliner::order_children,
                       &Outliner::place_in_graph, &Outliner::read_scene_roots}) {
      TARNEL_TRY((this->*stage)());
    }
    link_graph();
    auto entities = TARNEL_TRY(make_entities());
    auto graph = graph::SceneGraph::build(std::move(entities));
    if (!graph) return std::unexpected(SceneError::graph(graph.error()));
    return Outline{std::move(*graph), std::move(folded_), std::move(index_)};
  }

 private:
  const Object& object(std::size_t i) const { return doc_.objects[i]; }
  std::int64_t file_id(std::size_t i) const { return object(i).file_id; }
  bool is_transform(std::size_t i) const { return is_transform_class(object(i).class_id); }
  bool by_file_id(std::size_t a, std::size_t b) const { return file_id(a) < file_id(b); }
  // Gives lists the file does not order a fixed order, so that moving objects about in the file
  // does not reorder siblings.
  void sort_by_file_id(std::vector<std::size_t>& list) const {
    std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) { return by_file_id(a, b); });
  }
  // The object that stands for a Transform in the graph: its GameObject, or itself.
  std::size_t stands_for(std::size_t i) const { return owner_[i].value_or(i); }
  const Node* field(std::size_t i, std::string_view name) const { return member(*fields_[i], name); }

  // emplace refuses a key already present, so a repeated fileID is an error and not a silent
  // choice between two objects. A body that is not a map is refused because field() dereferences
  // fields_ unchecked.
  SceneResult<void> index_fields() {
    for (std::size_t i = 0; i < n_; ++i) {
      if (!index_.emplace(file_id(i), i).second) {
        return std::unexpected(SceneError::graph(graph::GraphError::duplicate_id(EntityId(file_id_text(file_id(i))))));
      }
      fields_[i] = object(i).node.if_map();
      if (!fields_[i]) return std::unexpected(SceneError::not_yet("the object " + file_id_text(file_id(i)) + " has no fields"));
    }
    return {};
  }

  // A link that is missing, null or leads to anything but a GameObject in this document leaves the
  // object without an owner, and its m_GameObject stays a property.
  SceneResult<void> find_owners() {
    for (std::size_t i = 0; i < n_; ++i) {
      if (object(i).class_id == kGameObject) continue;
      auto target = TARNEL_TRY(link_target(field(i, "m_GameObject"), index_));
      if (target && object(*target).class_id == kGameObject) {
        owner_[i] = *target;
        folded_[i] |= kFoldGameObject;
        components_[*target].push_back(i);
      }
    }
    return {};
  }

  // The listed order wins; fileID order remains only where m_Component is absent. If 10, 20 and 30
  // name the GameObject and it lists 30, 10, the result is 30, 10, and 20 loses its owner.
  SceneResult<void> order_components() {
    for (std::size_t i = 0; i < n_; ++i) {
      sort_by_file_id(components_[i]);
      const Node* list = object(i).class_id == kGameObject ? field(i, "m_Component") : nullptr;
      if (!list) continue;
      auto listed = TARNEL_TRY(listed_components(i, *list));
      std::vector<bool> seen(n_, false);
      for (std::size_t c : listed) {
        // An empty owner also differs from i, so a listed component without a usable m_GameObject
        // is refused too.
        if (owner_[c] != i || seen[c]) {
          return std::unexpected(SceneError::unreadable("the components " +
                                                        describe_object(doc_, i) +
                                                        " lists are not the ones that name it"));
        }
        seen[c] = true;
      }
      // Unity opens a GameObject that leaves out a component naming it. Such
      // a component stays outside the GameObject, with its m_GameObject as a
      // property, so the list and the link are written back as they stand.
      for (std::size_t c : components_[i]) {
        if (seen[c]) continue;
        // Owner and bit go together: with the bit left on, collect_props would drop m_GameObject
        // although the graph no longer shows the link.
        owner_[c].reset();
        folded_[c] &= static_cast<std::uint8_t>(~kFoldGameObject);
      }
      components_[i] = std::move(listed);
      folded_[i] |= kFoldComponent;
    }
    return {};
  }

  SceneResult<std::vector<std::size_t>> listed_components(std::size_t i, const Node& list) {
    auto not_a_list = [&] {
      return SceneError::unreadable("m_Component of " + describe_object(doc_, i) +
                                    " is not a list of components in this file");
    };
    std::vector<std::size_t> out;
    if (const std::string* text = list.if_scalar()) {
      if (*text == "[]") return out;
      return std::unexpected(not_a_list());
    }
    const Node::List* items = list.if_list();
    if (!items) return std::unexpected(not_a_list());
    // The first entry sets the style and every entry must follow it: in a numbered list an object
    // of class 4 must be entered as 4, otherwise as component. A mixed list is refused, since the
    // properties keep no trace of a folded list.
    const bool numbered = numbered_components(&list);
    for (const Node& item : *items) {
      const Node::Map* entry = item.if_map();
      if (!entry || entry->size() != 1) return std::unexpected(not_a_list());
      auto target = TARNEL_TRY(link_target(&entry->front().node, index_));
      if (!target) return std::unexpected(not_a_list());
      const std::string want = numbered ? std::to_string(object(*target).class_id) : "component";
      if (entry->front().name != want) return std::unexpected(not_a_list());
      out.push_back(*target);
    }
    return out;
  }

  // A GameObject has one parent slot, which place_in_graph fills from its Transform's father; two
  // Transforms would compete for it.
  SceneResult<void> one_transform() {
    for (std::size_t i = 0; i < n_; ++i) {
      if (std::count_if(components_[i].begin(), components_[i].end(), [&](std::size_t c) { return is_transform(c); }) > 1) {
        return std::unexpected(SceneError::unreadable(describe_object(doc_, i) + " has two Transforms"));
      }
    }
    return {};
  }

  // A null father sets the bit but leaves father_ empty. A father that is not a Transform in this
  // document sets no bit, so it stays a property and the Transform has no father in the graph.
  SceneResult<void> find_fathers() {
    for (std::size_t i = 0; i < n_; ++i) {
      if (!is_transform(i)) continue;
      const Node* father = field(i, "m_Father");
      const std::string* text = father ? father->if_scalar() : nullptr;
      if (!text) continue;
      auto link = TARNEL_TRY(parse_link(*text));
      if (link.kind == Link::Kind::Null) {
        folded_[i] |= kFoldFather;
      } else if (link.kind == Link::Kind::Local) {
        auto it = index_.find(link.file_id);
        if (it == index_.end() || !is_transform(it->second)) continue;
        father_[i] = it->second;
        folded_[i] |= kFoldFather;
        children_[it->second].push_back(i);
      }
    }
    return {};
  }

  // listed_anywhere spans all parents, so a child may be listed once in the whole document.
  // Without m_Children, the children found through m_Father stay in fileID order and no bit is
  // set.
  SceneResult<void> order_children() {
    std::vector<bool> listed_anywhere(n_, false);
    for (std::size_t t = 0; t < n_; ++t) {
      if (!is_transform(t)) continue;
      sort_by_file_id(children_[t]);
      const Node* member_node = field(t, "m_Children");
      if (!member_node) continue;
      auto listed = TARNEL_TRY(link_list(member_node, index_));
      if (!listed || !std::all_of((listed)->begin(), (listed)->end(), [&](std::size_t c) { return is_transform(c); })) {
        return std::unexpected(SceneError::unreadable("m_Children of " + describe_object(doc_, t) +
                                                      " is not a list of Transforms in this file"));
      }
      std::size_t naming = 0;
      for (std::size_t c : *listed) {
        if (listed_anywhere[c]) {
          return std::unexpected(SceneError::unreadable(describe_object(doc_, c) + " is listed as a child twice"));
        }
        listed_anywhere[c] = true;
        if (field(c, "m_Father")) {
          if (!(folded_[c] & kFoldFather) || father_[c] != t) {
            return std::unexpected(SceneError::unreadable(describe_object(doc_, t) + " lists " + describe_object(doc_, c) +
                                                          " as a child, which names another father"));
          }
          ++naming;
        } else {
          // A child with no m_Father field takes its father from the list. Its father bit stays
          // clear, as there is no member to leave out.
          father_[c] = t;
        }
      }
      // Each child counted in naming is distinct and already in children_[t], so equal counts mean
      // equal sets. If three Transforms name t and it lists two of them, 2 differs from 3 and the
      // file is refused.
      if (naming != children_[t].size()) {
        return std::unexpected(SceneError::unreadable(describe_object(doc_, t) +
                                                      " does not list every Transform that names it as its father"));
      }
      children_[t] = std::move(*listed);
      folded_[t] |= kFoldChildren;
    }
    return {};
  }

  // A father link moves the GameObject, not its Transform: if Transform 11 of GameObject 10 has
  // father 21 of GameObject 20, then 10 goes under 20 while 11 stays under 10. A Transform without
  // an owner stands for itself.
  SceneResult<void> place_in_graph() {
    for (std::size_t i = 0; i < n_; ++i) parent_[i] = owner_[i];
    for (std::size_t t = 0; t < n_; ++t) {
      if (is_transform(t) && father_[t]) parent_[stands_for(t)] = stands_for(*father_[t]);
    }
    for (std::size_t i = 0; i < n_; ++i) {
      if (object(i).class_id != kPrefabInstance || owner_[i]) continue;
      const Node* modification = field(i, "m_Modification");
      const Node::Map* fields = modification ? modification->if_map() : nullptr;
      if (!fields) continue;
      auto target = TARNEL_TRY(link_target(member(*fields, "m_TransformParent"), index_));
      if (target && is_transform(*target)) {
        parent_[i] = stands_for(*target);
        placed_.push_back(i);
      }
    }
    return {};
  }

  // The list is folded only if it names exactly the objects that the links leave on top.
  // Otherwise, or with two SceneRoots objects, m_Roots stays a property and the roots go by
  // fileID. A malformed link is still an error.
  SceneResult<void> read_scene_roots() {
    std::optional<std::size_t> roots_object;
    for (std::size_t i = 0; i < n_; ++i) {
      if (object(i).class_name != kSceneRoots) continue;
      if (roots_object) return {};
      roots_object = i;
    }
    if (!roots_object) return {};
    auto listed = TARNEL_TRY(link_list(field(*roots_object, "m_Roots"), index_));
    if (!listed) return {};
    std::size_t natural = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      const bool game_object = object(i).class_id == kGameObject && transform_among(doc_, components_[i]);
      if (!parent_[i] && (object(i).class_id == kPrefabInstance || game_object)) ++natural;
    }
    bool agree = (listed)->size() == natural;
    for (std::size_t k = 0; agree && k < (listed)->size(); ++k) {
      const std::size_t listed_object = (*listed)[k];
      const std::size_t root = is_transform(listed_object) ? stands_for(listed_object) : listed_object;
      const bool kind_fits = object(root).class_id == kPrefabInstance ||
                             (object(root).class_id == kGameObject && transform_among(doc_, components_[root]) == listed_object);
      // Each entry must be parentless, of a fitting kind and not seen before; with the equal count
      // this proves both sets the same. A GameObject must be listed through its Transform, not by
      // its own fileID.
      agree = !parent_[root] && kind_fits && !root_place_[root];
      root_place_[root] = k;
    }
    if (!agree) {
      // Places written before the mismatch showed must go, or link_graph would sort by part of a
      // rejected list.
      std::fill(root_place_.begin(), root_place_.end(), std::nullopt);
      return {};
    }
    folded_[*roots_object] |= kFoldRoots;
    return {};
  }

  // The appending order is the child order, so these loops must keep their sequence. children_
  // holds Transforms, hence stands_for on both ends.
  void link_graph() {
    for (std::size_t i = 0; i < n_; ++i) graph_children_[i] = components_[i];
    for (std::size_t t = 0; t < n_; ++t) {
      if (!is_transform(t)) continue;
      for (std::size_t c : children_[t]) graph_children_[stands_for(t)].push_back(stands_for(c));
    }
    sort_by_file_id(placed_);
    for (std::size_t p : placed_) graph_children_[*parent_[p]].push_back(p);
    for (std::size_t i = 0; i < n_; ++i) {
      if (!parent_[i]) roots_.push_back(i);
    }
    // Roots without a place come first, by fileID, then the listed ones. Unplaced 7 and 3, with A
    // at place 1 and B at place 0, give 3, 7, B, A.
    std::stable_sort(roots_.begin(), roots_.end(), [&](std::size_t a, std::size_t b) {
      if (root_place_[a].has_value() != root_place_[b].has_value()) return !root_place_[a].has_value();
      if (root_place_[a] && *root_place_[a] != *root_place_[b]) return *root_place_[a] < *root_place_[b];
      return by_file_id(a, b);
    });
  }

  std::string name_of(std::size_t i) const {
    if (const Node* name = field(i, "m_Name"); name && name->if_scalar()) {
      std::string text = scalar_text(*name->if_scalar());
      if (!text.empty()) return text;
    }
    if (object(i).class_id == kPrefabInstance) {
      if (auto name = modified_name(i)) return *name;
    }
    return object(i).class_name;
  }

  // A prefab instance's m_Name modification; the one with the least target text.
  std::optional<std::string> modified_name(std::size_t i) const {
    const Node* modification = field(i, "m_Modification");
    const Node::Map* fields = modification ? modification->if_map() : nullptr;
    const Node* list = fields ? member(*fields, "m_Modifications") : nullptr;
    const Node::List* entries = list ? list->if_list() : nullptr;
    if (!entries) return std::nullopt;
    const std::string* best_target = nullptr;
    std::optional<std::string> best;
    for (const Node& entry : *entries) {
      const Node::Map* e = entry.if_map();
      const Node* path = e ? member(*e, "propertyPath") : nullptr;
      const Node* target = e ? member(*e, "target") : nullptr;
      const Node* value = e ? member(*e, "value") : nullptr;
      if (!path || !target || !value || !path->if_scalar() || *path->if_scalar() != "m_Name" || !target->if_scalar() ||
          !value->if_scalar()) {
        continue;
      }
      std::string text = scalar_text(*value->if_scalar());
      // The strict comparison keeps the first of two entries with the same target; between
      // different targets the order of the entries does not matter. An empty value is passed over.
      if (text.empty() || (best_target && !(*target->if_scalar() < *best_target))) continue;
      best_target = target->if_scalar();
      best = std::move(text);
    }
    return best;
  }

  // Walks depth first with its own stack, so a deep hierarchy does not deepen the call stack, and
  // puts each parent before its children. Roots and children are pushed in reverse so that they
  // pop in order.
  SceneResult<std::vector<graph::Entity>> make_entities() {
    std::vector<graph::Entity> out;
    out.reserve(n_);
    std::vector<bool> visited(n_, false);
    std::vector<std::size_t> stack(roots_.rbegin(), roots_.rend());
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      if (visited[i]) continue;
      visited[i] = true;
      std::optional<EntityId> parent;
      if (parent_[i]) parent = EntityId(file_id_text(file_id(*parent_[i])));
      graph::Entity e(EntityId(file_id_text(file_id(i))), object(i).class_name, name_of(i), std::move(parent));
      TARNEL_TRY(collect_props("", *fields_[i], folded_[i], index_, e.props));
      out.push_back(std::move(e));
      const auto& kids = graph_children_[i];
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    for (std::size_t i = 0; i < n_; ++i) {
      // Objects whose parents form a ring have no root above them, so the walk never reaches them.
      // The one reported is the first unreached in document order and may merely hang below the
      // ring.
      if (!visited[i]) return std::unexpected(SceneError::graph(graph::GraphError::cycle(EntityId(file_id_text(file_id(i))))));
    }
    return out;
  }

  const Document& doc_;
  std::size_t n_;
  FileIdIndex index_;
  std::vector<const Node::Map*> fields_;
  // The GameObject that holds the object as a component; final once order_components has run.
  std::vector<std::optional<std::size_t>> owner_;
  std::vector<std::vector<std::size_t>> components_;
  std::vector<std::optional<std::size_t>> father_;
  std::vector<std::vector<std::size_t>> children_;
  // The parent in the graph, empty for a root. It must describe the same edges as graph_children_:
  // this one names the parent in the entity, the other steers the walk.
  std::vector<std::optional<std::size_t>> parent_;
  std::vector<std::vector<std::size_t>> graph_children_;
  // The position in m_Roots, kept only when the whole list was accepted.
  std::vector<std::optional<std::size_t>> root_place_;
  platform::Bytes folded_;
  std::vector<std::size_t> placed_;
  std::vector<std::size_t> roots_;
};

}  // namespace

// The first entry alone decides, and a null, non-list or empty node counts as not numbered.
// listed_components holds the other entries to that style.
bool numbered_components(const Node* node) {
  const Node::List* items = node ? node->if_list() : nullptr;
  if (!items || items->empty()) return false;
  const Node::Map* first = items->front().if_map();
  return first && !first->empty() && first->front().name != "component";
}

std::string describe_object(const Document& doc, std::size_t position) {
  const Object& o = doc.objects[position];
  return o.class_name + " " + file_id_text(o.file_id);
}

// The result is a place in the document, not an index into components.
std::optional<std::size_t> transform_among(const Document& doc, std::span<const std::size_t> components) {
  for (std::size_t c : components) {
    if (is_transform_class(doc.objects[c].class_id)) return c;
  }
  return std::nullopt;
}

SceneResult<Outline> outline(const Document& doc) { return Outliner(doc).run(); }

SceneResult<graph::SceneGraph> to_graph(const Document& doc) {
  auto o = TARNEL_TRY(outline(doc));
  return std::move(o.graph);
}

SceneResult<graph::SceneGraph> read_graph(std::span<const std::uint8_t> bytes) {
  auto doc = TARNEL_TRY(parse(bytes));
  return to_graph(doc);
}

}  // namespace tarnel::scene::unity
