#include "scene/roblox/same_shape.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "scene/graph/id_index.h"
#include "scene/roblox/knit.h"
#include "platform/spread.h"

namespace tarnel::scene::roblox {

namespace {

// Comparing two entities is quick: fewer than this a thread are not worth one.
constexpr std::size_t kComparisonsAThread = 2048;

using graph::Entity;
using graph::EntityId;
using graph::PropValue;

// A graph's entities in depth-first order (as `in_order` lists them) and
// each one's index in that list, from one table of the entities by id: a
// node per entity, or a second table for the places, would cost more than
// the whole comparison.
class Places {
 public:
  explicit Places(const graph::SceneGraph& g)
      : at_(g.entities.size(), kNone), slots_(g.entities.size()), index_(g.entities.size()) {
    std::size_t k = 0;
    for (const auto& [id, e] : g.entities) {
      slots_[k] = k;
      index_.insert(id, &slots_[k++]);
    }
    walk(g);
  }
  const std::vector<const Entity*>& order() const { return order_; }
  const std::size_t* find(const EntityId& id) const {
    const std::size_t* k = index_.find(id);
    return k && at_[*k] != kNone ? &at_[*k] : nullptr;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void walk(const graph::SceneGraph& g) {
    const std::size_t n = g.entities.size();
    const graph::IdIndex<const std::vector<EntityId>> lists = graph::index_child_lists(g);
    order_.reserve(n);
    std::vector<const EntityId*> stack;
    for (auto it = g.top.rbegin(); it != g.top.rend(); ++it) stack.push_back(&*it);
    while (!stack.empty()) {
      const EntityId* id = stack.back();
      stack.pop_back();
      if (order_.size() > n) break;
      const std::size_t* k = index_.find(*id);
      if (!k) continue;
      // An entity listed twice keeps its first place, as a table filled in order would.
      if (at_[*k] == kNone) at_[*k] = order_.size();
      order_.push_back(&g.entities.begin()[static_cast<std::ptrdiff_t>(*k)].second);
      const std::vector<EntityId>* kids = lists.find(*id);
      if (!kids) continue;
      for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(&*it);
    }
  }

  std::vector<const Entity*> order_;
  std::vector<std::size_t> at_;     // by index among the entities: the place in order_, or kNone
  std::vector<std::size_t> slots_;  // each index, for the table to point at
  graph::IdIndex<const std::size_t> index_;
};

bool same_place(const EntityId& a, const Places& pa, const EntityId& b, const Places& pb) {
  const std::size_t* x = pa.find(a);
  const std::size_t* y = pb.find(b);
  return x && y && *x == *y;
}

// References compare by the places of their targets; everything else by
// value equality (floats by their bits). A heap stack keeps deep values off
// the call stack.
bool values_correspond(const PropValue& first, const Places& pa, const PropValue& second, const Places& pb) {
  if (!holds_ref(first)) return first == second;
  std::vector<std::pair<const PropValue*, const PropValue*>> stack{{&first, &second}};
  auto push_all = [&](const std::vector<PropValue>& xs, const std::vector<PropValue>& ys) {
    for (std::size_t i = xs.size(); i-- > 0;) stack.emplace_back(&xs[i], &ys[i]);
  };
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    if (a->tag() != b->tag()) return false;
    if (const auto* ra = a->if_ref()) {
      if (!same_place(ra->id, pa, b->if_ref()->id, pb)) return false;
    } else if (const auto* la = a->if_list()) {
      const auto* lb = b->if_list();
      if (la->size() != lb->size()) return false;
      push_all(*la, *lb);
    } else if (const auto* ma = a->if_map()) {
      const auto* mb = b->if_map();
      if (ma->size() != mb->size()) return false;
      for (std::size_t i = ma->size(); i-- > 0;) {
        if ((*ma)[i].first != (*mb)[i].first) return false;
        stack.emplace_back(&(*ma)[i].second, &(*mb)[i].second);
      }
    } else if (const auto* na = a->if_frame() || b->if_frame() ? nullptr : a->if_named()) {
      const auto* nb = b->if_named();
      if (na->name != nb->name || na->values.size() != nb->values.size()) return false;
      push_all(na->values, nb->values);
    } else if (!(*a == *b)) {
      return false;
    }
  }
  return true;
}

bool entities_correspond(const Entity& a, const Places& pa, const Entity& b, const Places& pb) {
  if (a.class_name != b.class_name || a.name != b.name) return false;
  if (a.parent.has_value() != b.parent.has_value()) return false;
  if (a.parent && !same_place(*a.parent, pa, *b.parent, pb)) return false;
  if (a.props.size() != b.props.size()) return false;
  // A file read beside the scene it was written from shares most property
  // blocks with it: one block is equal to itself but for references, whose
  // targets may stand elsewhere in the other graph.
  const bool one_block = !a.props.empty() && &*a.props.begin() == &*b.props.begin();
  for (auto x = a.props.begin(), y = b.props.begin(); x != a.props.end(); ++x, ++y) {
    if (one_block && !holds_ref(x->second)) continue;
    if (x->first != y->first || !values_correspond(x->second, pa, y->second, pb)) return false;
  }
  return true;
}

}  // namespace

bool same_shape(const graph::SceneGraph& a, const graph::SceneGraph& b) {
  if (a.entities.size() != b.entities.size()) return false;
  // The two orders and their tables are made side by side.
  const graph::SceneGraph* graphs[] = {&a, &b};
  std::optional<Places> places[2];
  platform::spread(2, [&](std::size_t i) { places[i].emplace(*graphs[i]); }, 1);
  const Places& places_a = *places[0];
  const Places& places_b = *places[1];
  const std::vector<const Entity*>& list_a = places_a.order();
  const std::vector<const Entity*>& list_b = places_b.order();
  if (list_a.size() != list_b.size()) return false;
  // Each pair of entities is compared on its own, so the comparisons are
  // shared among threads; once one differs the rest are skipped.
  std::atomic<bool> differ{false};
  platform::spread(list_a.size(), [&](std::size_t i) {
    if (differ.load(std::memory_order_relaxed)) return;
    if (!entities_correspond(*list_a[i], places_a, *list_b[i], places_b)) differ.store(true, std::memory_order_relaxed);
  }, kComparisonsAThread);
  return !differ.load();
}

}  // namespace tarnel::scene::roblox
