#include "scene/graph/entity.h"

#include <algorithm>

namespace tarnel::scene::graph {

namespace {
auto lower(std::vector<Props::Pair>& pairs, std::string_view name) {
  return std::lower_bound(pairs.begin(), pairs.end(), name,
                          [](const Props::Pair& p, std::string_view n) { return p.first < n; });
}
}  // namespace

const PropValue* Props::find(std::string_view name) const {
  auto it = lower(const_cast<std::vector<Pair>&>(pairs_), name);
  if (it == pairs_.end() || it->first != name) return nullptr;
  return &it->second;
}

void Props::set(std::string name, PropValue value) {
  auto it = lower(pairs_, name);
  if (it != pairs_.end() && it->first == name) {
    it->second = std::move(value);
  } else {
    pairs_.emplace(it, std::move(name), std::move(value));
  }
}

std::optional<PropValue> Props::remove(std::string_view name) {
  auto it = lower(pairs_, name);
  if (it == pairs_.end() || it->first != name) return std::nullopt;
  PropValue value = std::move(it->second);
  pairs_.erase(it);
  return value;
}

}  // namespace tarnel::scene::graph
