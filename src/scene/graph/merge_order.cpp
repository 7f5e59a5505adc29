#include "scene/graph/merge_order.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tarnel::scene::graph {

namespace {

using Ids = std::vector<EntityId>;
using IdSet = std::unordered_set<EntityId>;

Ids only(const Ids& list, const IdSet& keep) {
  Ids out;
  for (const EntityId& id : list) {
    if (keep.contains(id)) out.push_back(id);
  }
  return out;
}

struct Insertion {
  EntityId id;
  std::size_t anchor;
};

// Ids of `side` not in R, each with the place (from 1) of the nearest id of R
// before it, or 0.
std::vector<Insertion> insertions(const Ids& side, const std::unordered_map<EntityId, std::size_t>& place) {
  std::vector<Insertion> out;
  std::size_t anchor = 0;
  for (const EntityId& id : side) {
    auto it = place.find(id);
    if (it != place.end()) {
      anchor = it->second;
    } else {
      out.push_back({id, anchor});
    }
  }
  return out;
}

struct Slot {
  Ids both, ours, theirs;
};

}  // namespace

MergedOrder merge_order(const Ids& present, const Ids& base, const Ids& ours, const Ids& theirs) {
  const IdSet p(present.begin(), present.end());
  const Ids b = only(base, p);
  const Ids o = only(ours, p);
  const Ids t = only(theirs, p);
  if (o == t && o.size() == present.size()) return {o, false};

  const IdSet in_o(o.begin(), o.end()), in_t(t.begin(), t.end());
  IdSet common;
  for (const EntityId& id : b) {
    if (in_o.contains(id) && in_t.contains(id)) common.insert(id);
  }
  const Ids b2 = only(b, common), o2 = only(o, common), t2 = only(t, common);
  MergedOrder result;
  const Ids* reference = &o2;
  if (o2 == t2 || t2 == b2) {
    reference = &o2;
  } else if (o2 == b2) {
    reference = &t2;
  } else {
    result.both_reordered = true;
  }
  const Ids& r = *reference;
  std::unordered_map<EntityId, std::size_t> place;
  for (std::size_t k = 0; k < r.size(); ++k) place.emplace(r[k], k + 1);

  const auto ours_ins = insertions(o, place);
  const auto theirs_ins = insertions(t, place);
  std::unordered_map<EntityId, std::size_t> theirs_anchor;
  for (const Insertion& i : theirs_ins) theirs_anchor.emplace(i.id, i.anchor);

  std::vector<Slot> slots(r.size() + 1);
  for (const Insertion& i : ours_ins) {
    auto other = theirs_anchor.find(i.id);
    if (other != theirs_anchor.end()) {
      slots[std::min(i.anchor, other->second)].both.push_back(i.id);
    } else {
      slots[i.anchor].ours.push_back(i.id);
    }
  }
  for (const Insertion& i : theirs_ins) {
    if (!in_o.contains(i.id)) slots[i.anchor].theirs.push_back(i.id);
  }

  Ids& out = result.order;
  out.reserve(present.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) out.push_back(r[i - 1]);
    Slot& s = slots[i];
    std::sort(s.both.begin(), s.both.end());
    out.insert(out.end(), s.both.begin(), s.both.end());
    const bool theirs_first = !s.ours.empty() && !s.theirs.empty() && s.theirs.front() < s.ours.front();
    const Ids& first = theirs_first ? s.theirs : s.ours;
    const Ids& second = theirs_first ? s.ours : s.theirs;
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
  }
  if (out.size() < present.size()) {
    IdSet placed(out.begin(), out.end());
    for (const EntityId& id : present) {
      if (placed.insert(id).second) out.push_back(id);
    }
  }
  return result;
}

}  // namespace tarnel::scene::graph
