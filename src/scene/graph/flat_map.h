#pragma once
// FlatMap: a map kept as one vector of (key, value) pairs sorted by key.
// A scene holds millions of entities and child lists; a tree node per entry
// costs an allocation to make, another to free, and a cache miss per level
// to find, while the whole-graph walks (reading, merging, writing) visit
// the entries in key order anyway. Readers and the merge build in one pass
// (`append` in key order, or `insert_many` and one sort); a single insert
// out of order moves the tail, which suits the small edits made after.
//
// Like a vector, and unlike a tree map, an insert may move every entry:
// pointers, references and iterators into the map do not survive one.
// Erasing keeps those before the erased entry.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarnel::scene::graph {

template <typename Key, typename Value>
class FlatMap {
 public:
  using key_type = Key;
  using mapped_type = Value;
  using value_type = std::pair<Key, Value>;
  using size_type = std::size_t;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_type size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_type n) { items_.reserve(n); }

  iterator lower_bound(const Key& key) {
    return std::lower_bound(items_.begin(), items_.end(), key, KeyLess{});
  }
  const_iterator lower_bound(const Key& key) const {
    return std::lower_bound(items_.begin(), items_.end(), key, KeyLess{});
  }
  iterator upper_bound(const Key& key) {
    return std::upper_bound(items_.begin(), items_.end(), key, KeyLess{});
  }
  const_iterator upper_bound(const Key& key) const {
    return std::upper_bound(items_.begin(), items_.end(), key, KeyLess{});
  }
  // The same, searching only from `from` on, for a walk whose keys ascend:
  // the steps grow until they pass the key, so a walk over k keys costs
  // about k times the logarithm of the gaps between them, not of the size.
  const_iterator lower_bound_from(const_iterator from, const Key& key) const {
    std::size_t step = 1;
    auto low = from;
    while (true) {
      const auto left = static_cast<std::size_t>(items_.end() - low);
      if (left <= step) return std::lower_bound(low, items_.end(), key, KeyLess{});
      auto probe = low + static_cast<std::ptrdiff_t>(step);
      if (!(probe->first < key)) return std::lower_bound(low, probe + 1, key, KeyLess{});
      low = probe;
      step *= 2;
    }
  }
  iterator find(const Key& key) {
    auto it = lower_bound(key);
    return it != items_.end() && it->first == key ? it : items_.end();
  }
  const_iterator find(const Key& key) const {
    auto it = lower_bound(key);
    return it != items_.end() && it->first == key ? it : items_.end();
  }
  bool contains(const Key& key) const { return find(key) != end(); }
  size_type count(const Key& key) const { return contains(key) ? 1 : 0; }

  Value& at(const Key& key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatMap::at: no such key");
    return it->second;
  }
  const Value& at(const Key& key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatMap::at: no such key");
    return it->second;
  }
  Value& operator[](const Key& key) { return try_emplace(key).first->second; }

  // Appending past the last key is the common case, and costs no search.
  template <typename K, typename... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    iterator at = place_of(key);
    if (at != items_.end() && at->first == key) return {at, false};
    at = items_.emplace(at, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                        std::forward_as_tuple(std::forward<Args>(args)...));
    return {at, true};
  }
  template <typename K, typename V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    return try_emplace(std::forward<K>(key), std::forward<V>(value));
  }
  std::pair<iterator, bool> insert(value_type item) {
    return try_emplace(std::move(item.first), std::move(item.second));
  }
  // The hint is ignored; kept so code written for tree maps reads the same.
  template <typename K, typename V>
  iterator emplace_hint(const_iterator, K&& key, V&& value) {
    return emplace(std::forward<K>(key), std::forward<V>(value)).first;
  }
  template <typename K, typename V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    auto [at, made] = try_emplace(std::forward<K>(key), std::forward<V>(value));
    if (!made) at->second = std::forward<V>(value);
    return {at, made};
  }

  iterator erase(const_iterator at) { return items_.erase(at); }
  iterator erase(const_iterator first, const_iterator last) { return items_.erase(first, last); }
  size_type erase(const Key& key) {
    auto it = find(key);
    if (it == end()) return 0;
    items_.erase(it);
    return 1;
  }
  // Removes every entry the predicate holds for, in one pass.
  template <typename Pred>
  size_type erase_if(Pred pred) {
    return std::erase_if(items_, pred);
  }

  // The value under the key, taken out of the map; nothing when absent.
  std::optional<Value> extract(const Key& key) {
    auto it = find(key);
    if (it == end()) return std::nullopt;
    std::optional<Value> out(std::move(it->second));
    items_.erase(it);
    return out;
  }

  // Moves the entries under each `from` to their `to` at once: every entry
  // renamed is taken out first, so one may take the key another leaves.
  // A `to` already present keeps its old value. One pass over the map
  // whatever the number of renames.
  template <typename Renames>
  void rename_keys(const Renames& renames) {
    std::vector<value_type> moved;
    std::vector<Key> leaving;
    for (const auto& [from, to] : renames) {
      auto it = find(from);
      if (it == end()) continue;
      moved.emplace_back(to, std::move(it->second));
      leaving.push_back(from);
    }
    if (leaving.empty()) return;
    std::sort(leaving.begin(), leaving.end());
    std::erase_if(items_, [&](const value_type& item) {
      return std::binary_search(leaving.begin(), leaving.end(), item.first);
    });
    insert_many(std::move(moved));
  }

  // For a builder walking keys in ascending order: no search, no move. A
  // key out of order falls back to an ordinary insert.
  template <typename K, typename V>
  void append(K&& key, V&& value) {
    if (items_.empty() || items_.back().first < key) {
      items_.emplace_back(std::forward<K>(key), std::forward<V>(value));
    } else {
      try_emplace(std::forward<K>(key), std::forward<V>(value));
    }
  }
  // Many entries at once, in any order, sorted in with one sort and one
  // merge. A key already present keeps its old value, and of keys repeated
  // among the new entries the first stays, as repeated inserts would do.
  void insert_many(std::vector<value_type> added) {
    if (added.empty()) return;
    std::stable_sort(added.begin(), added.end(), KeyLess{});
    const auto old_end = static_cast<std::ptrdiff_t>(items_.size());
    items_.reserve(items_.size() + added.size());
    for (value_type& item : added) {
      if (!items_.empty() && items_.back().first == item.first &&
          static_cast<std::ptrdiff_t>(items_.size()) > old_end) {
        continue;  // a repeat among the new ones
      }
      if (std::binary_search(items_.begin(), items_.begin() + old_end, item.first, KeyLess{})) continue;
      items_.push_back(std::move(item));
    }
    std::inplace_merge(items_.begin(), items_.begin() + old_end, items_.end(), KeyLess{});
  }

  friend bool operator==(const FlatMap&, const FlatMap&) = default;

 private:
  struct KeyLess {
    bool operator()(const value_type& a, const value_type& b) const { return a.first < b.first; }
    bool operator()(const value_type& a, const Key& b) const { return a.first < b; }
    bool operator()(const Key& a, const value_type& b) const { return a < b.first; }
  };

  template <typename K>
  iterator place_of(const K& key) {
    if (items_.empty() || items_.back().first < key) return items_.end();
    return lower_bound(key);
  }

  std::vector<value_type> items_;
};

}  // namespace tarnel::scene::graph
