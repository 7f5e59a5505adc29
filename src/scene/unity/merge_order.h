#pragma once
// The three-way merge of one ordered list with a caller's keep test: the
// order of objects and members in combined Unity files, and of node lists
// and object members in combined glTF files.
//
// It decides order only: what belongs in the result is the keep test's
// business, and a key that no list holds never appears. Base serves only to
// recognise an unchanged side. When both sides changed the list, shared keys
// keep ours' order, and a key only theirs holds goes after the nearest
// earlier key of theirs that ours holds, behind ours' own keys in that gap.

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarnel::scene::unity {

template <typename Key, typename Keep>
std::vector<Key> merge_order(const std::optional<std::vector<Key>>& base,
                             const std::optional<std::vector<Key>>& ours,
                             const std::optional<std::vector<Key>>& theirs, Keep&& keep) {
  auto filtered = [&](const std::vector<Key>& list) {
    std::vector<Key> out;
    for (const Key& k : list) {
      if (keep(k)) out.push_back(k);
    }
    return out;
  };
  if (!ours) return theirs ? filtered(*theirs) : std::vector<Key>{};
  if (!theirs) return filtered(*ours);
  if (base && *base == *ours) return filtered(*theirs);
  if (base && *base == *theirs) return filtered(*ours);
  if (*ours == *theirs) return filtered(*ours);

  const std::vector<Key> kept = filtered(*ours);
  const std::unordered_set<Key> in_ours(kept.begin(), kept.end());
  // Insertions of theirs by anchor; the front anchor is kept apart.
  std::vector<Key> front;
  std::unordered_map<Key, std::vector<Key>> after;
  std::unordered_set<Key> shared;
  const Key* anchor = nullptr;
  for (const Key& k : *theirs) {
    if (!keep(k)) continue;
    if (in_ours.contains(k)) {
      anchor = &k;
      shared.insert(k);
    } else {
      (anchor ? after[*anchor] : front).push_back(k);
    }
  }
  std::vector<Key> out;
  std::vector<Key> pending = std::move(front);
  std::unordered_set<Key> taken;
  for (const Key& r : kept) {
    if (shared.contains(r)) {
      out.insert(out.end(), pending.begin(), pending.end());
      pending.clear();
      if (taken.insert(r).second) {
        if (auto it = after.find(r); it != after.end()) pending = std::move(it->second);
      }
    }
    out.push_back(r);
  }
  out.insert(out.end(), pending.begin(), pending.end());
  return out;
}

}  // namespace tarnel::scene::unity
