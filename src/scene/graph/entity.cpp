/*
 * Implements the copy-on-write property list of an entity: reads search the sorted vector
 * directly, while set and remove go through pairs(), which first makes the vector this object's
 * own. The prefetch methods only hint at memory and change nothing.
 */
#include "scene/graph/entity.h"

#include <algorithm>

namespace tarnel::scene::graph {

namespace {
template <typename Pairs>
auto lower(Pairs& pairs, std::string_view name) {
  return std::lower_bound(pairs.begin(), pairs.end(), name,
                          [](const Props::Pair& p, std::string_view n) { return p.first < n; });
}
}  // namespace

std::vector<Props::Pair>& Props::pairs() {
  if (!pairs_) {
    pairs_ = std::make_shared<std::vector<Pair>>();
  } else if (pairs_.use_count() > 1) {
    // Other Props still read the shared vector, so the change must go to a copy.
    pairs_ = std::make_shared<std::vector<Pair>>(*pairs_);
  }
  return *pairs_;
}

// make_shared puts the counts just before the vector, in one block.
void Props::prefetch() const noexcept {
  if (!pairs_) return;
  const char* block = reinterpret_cast<const char*>(pairs_.get());
  // Two hints, because the counts may lie on the cache line before the vector. The 1 asks for
  // write access, as copying a Props updates the count.
  __builtin_prefetch(block - 16, 1);
  __builtin_prefetch(block, 1);
}

// A few properties take several cache lines; a long list, only its start.
void Props::prefetch_pairs() const noexcept {
  if (!pairs_ || pairs_->empty()) return;
  const char* first = reinterpret_cast<const char*>(pairs_->data());
  const char* end = reinterpret_cast<const char*>(pairs_->data() + pairs_->size());
  // At most eight lines, 512 bytes; 200 bytes of pairs take four hints, at 0, 64, 128 and 192.
  constexpr std::ptrdiff_t kLine = 64, kMost = 8 * kLine;
  for (const char* at = first; at < end && at - first < kMost; at += kLine) __builtin_prefetch(at);
}

void Props::prefetch_values() const noexcept {
  if (!pairs_) return;
  for (const auto& [name, value] : *pairs_) {
    if (const PropValue::List* list = value.if_list(); list && !list->empty()) {
      __builtin_prefetch(list->data());
    } else if (const PropValue::Map* map = value.if_map(); map && !map->empty()) {
      __builtin_prefetch(map->data());
    } else if (const PropValue::Named* named = value.if_frame() ? nullptr : value.if_named();
               named && !named->values.empty()) {
      __builtin_prefetch(named->values.data());
    }
  }
}

const PropValue* Props::find(std::string_view name) const {
  const std::vector<Pair>& all = list();
  auto it = lower(all, name);
  if (it == all.end() || it->first != name) return nullptr;
  return &it->second;
}

void Props::set(std::string name, PropValue value) {
  std::vector<Pair>& all = pairs();
  // Search only after pairs(), which may have replaced the vector and so left earlier iterators
  // pointing into the shared one.
  auto it = lower(all, name);
  if (it != all.end() && it->first == name) {
    it->second = std::move(value);
  } else {
    all.emplace(it, std::move(name), std::move(value));
  }
}

std::optional<PropValue> Props::remove(std::string_view name) {
  // Looking first spares a shared vector from being copied when there is nothing to remove.
  if (!find(name)) return std::nullopt;
  std::vector<Pair>& all = pairs();
  auto it = lower(all, name);
  PropValue value = std::move(it->second);
  all.erase(it);
  return value;
}

}  // namespace tarnel::scene::graph
