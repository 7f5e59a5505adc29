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

// Each entity's index in its graph's depth-first list, in one flat table:
// a node per entity would cost more than the whole comparison.
class Places {
 public:
  explicit Places(const std::vector<const Entity*>& order) : places_(order.size()), index_(order.size()) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      places_[i] = i;
      index_.insert(order[i]->id, &places_[i]);
    }
  }
  const std::size_t* find(const EntityId& id) const { return index_.find(id); }

 private:
  std::vector<std::size_t> places_;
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
    } else if (const auto* na = a->if_named()) {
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
  for (auto x = a.props.begin(), y = b.props.begin(); x != a.props.end(); ++x, ++y) {
    if (x->first != y->first || !values_correspond(x->second, pa, y->second, pb)) return false;
  }
  return true;
}

}  // namespace

bool same_shape(const graph::SceneGraph& a, const graph::SceneGraph& b) {
  if (a.entities.size() != b.entities.size()) return false;
  // The two orders and their tables are made side by side.
  const graph::SceneGraph* graphs[] = {&a, &b};
  std::vector<const Entity*> lists[2];
  std::optional<Places> places[2];
  platform::spread(2, [&](std::size_t i) {
    lists[i] = graphs[i]->in_order();
    places[i].emplace(lists[i]);
  }, 1);
  const std::vector<const Entity*>& list_a = lists[0];
  const std::vector<const Entity*>& list_b = lists[1];
  if (list_a.size() != list_b.size()) return false;
  const Places& places_a = *places[0];
  const Places& places_b = *places[1];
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
