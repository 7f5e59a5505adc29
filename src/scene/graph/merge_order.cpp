#include "scene/graph/merge_order.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <queue>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tarnel::scene::graph {

namespace {

using Ids = std::vector<EntityId>;
using IdSet = std::unordered_set<EntityId>;
using Places = std::unordered_map<EntityId, std::size_t>;

Ids only(const Ids& list, const IdSet& keep) {
  Ids out;
  for (const EntityId& id : list) {
    if (keep.contains(id)) out.push_back(id);
  }
  return out;
}

Places places_of(const Ids& list) {
  Places out;
  for (std::size_t k = 0; k < list.size(); ++k) out.emplace(list[k], k + 1);
  return out;
}

struct Insertion {
  EntityId id;
  std::size_t anchor;
};

// Ids of `side` without a place, each with the place of the nearest placed
// id before it, or 0.
std::vector<Insertion> insertions(const Ids& side, const Places& place) {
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

// Prefix maxima over places 0..n-1 that only grow: a Fenwick tree.
class PrefixMax {
 public:
  explicit PrefixMax(std::size_t n) : tree_(n + 1, 0) {}
  void raise(std::size_t at, std::size_t value) {
    for (std::size_t i = at + 1; i < tree_.size(); i += i & (~i + 1))
      tree_[i] = std::max(tree_[i], value);
  }
  // The largest value raised at a place below `end`, or 0.
  std::size_t below(std::size_t end) const {
    std::size_t out = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) out = std::max(out, tree_[i]);
    return out;
  }

 private:
  std::vector<std::size_t> tree_;
};

// The gap of `r` (0 to its length) for each id that both sides inserted:
// the earlier of the two gaps the sides put it in, moved only as far as it
// takes to keep every order the sides agree on: after each id of `r`, and
// each other id both inserted, that both put before it, and before each id
// of `r` that both put after it.
Places gaps_of_both_inserted(const Ids& ours, const Ids& theirs, const Places& place,
                             const Places& ours_anchor, const Places& theirs_anchor) {
  const Places in_theirs = places_of(theirs);
  const std::size_t n = theirs.size(), len = place.size();
  Places last;
  // Backwards through ours: the places of the ids of `r` that come after, by
  // their spot in theirs counted from the end, each as len + 1 - place.
  PrefixMax after(n);
  for (auto it = ours.rbegin(); it != ours.rend(); ++it) {
    auto t = in_theirs.find(*it);
    if (t == in_theirs.end()) continue;
    const std::size_t from_end = n - t->second;
    if (auto p = place.find(*it); p != place.end()) {
      after.raise(from_end, len + 1 - p->second);
    } else if (theirs_anchor.contains(*it)) {
      last.emplace(*it, len - after.below(from_end));
    }
  }
  // Forwards through ours, which puts every agreed pair in order: the gaps
  // taken so far, by spot in theirs.
  Places out;
  PrefixMax before(n);
  for (const EntityId& id : ours) {
    auto t = in_theirs.find(id);
    if (t == in_theirs.end()) continue;
    if (auto p = place.find(id); p != place.end()) {
      before.raise(t->second - 1, p->second);
      continue;
    }
    auto o = ours_anchor.find(id);
    auto th = theirs_anchor.find(id);
    auto l = last.find(id);
    if (o == ours_anchor.end() || th == theirs_anchor.end() || l == last.end()) continue;
    const std::size_t gap =
        std::max(std::min({o->second, th->second, l->second}), before.below(t->second - 1));
    before.raise(t->second - 1, gap);
    out.emplace(id, gap);
  }
  return out;
}

// Minima over places that only ever rise to "none": a segment tree that
// finds the first place in a range holding less than a bound.
class RangeMin {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  explicit RangeMin(const std::vector<std::size_t>& values) {
    while (width_ < values.size()) width_ *= 2;
    tree_.assign(2 * width_, kNone);
    std::copy(values.begin(), values.end(), tree_.begin() + static_cast<std::ptrdiff_t>(width_));
    for (std::size_t i = width_ - 1; i > 0; --i) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
  }
  void clear(std::size_t at) {
    std::size_t i = at + width_;
    tree_[i] = kNone;
    for (i /= 2; i > 0; i /= 2) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
  }
  std::size_t value(std::size_t at) const { return tree_[at + width_]; }
  // The first place in [from, to) whose value is below `bound`, or `to`.
  std::size_t first_below(std::size_t from, std::size_t to, std::size_t bound) const {
    return descend(1, 0, width_, from, to, bound);
  }

 private:
  std::size_t descend(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, std::size_t to,
                      std::size_t bound) const {
    if (hi <= from || to <= lo || tree_[node] >= bound) return to;
    if (hi - lo == 1) return lo;
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t left = descend(2 * node, lo, mid, from, to, bound);
    return left != to ? left : descend(2 * node + 1, mid, hi, from, to, bound);
  }

  std::size_t width_ = 1;
  std::vector<std::size_t> tree_;
};

// The ids both sides hold, in an order that keeps every pair the two sides
// put in the same order; of the ids that may come next, the smallest goes
// first, so the sides' disagreements are settled the same way every time.
//
// An id may come next when no id left before it in ours is also before it
// in theirs: the ids left whose place in theirs is below every place before
// them in ours. Those form a staircase; taking one out frees only ids
// between its neighbours on the staircase, so each id is looked for once.
Ids agreed_order(const Ids& ours, const Ids& theirs) {
  if (ours == theirs) return ours;
  const Places in_theirs = places_of(theirs);
  const std::size_t n = ours.size();
  std::vector<std::size_t> place(n, RangeMin::kNone);
  for (std::size_t i = 0; i < n; ++i) {
    if (auto p = in_theirs.find(ours[i]); p != in_theirs.end()) place[i] = p->second;
  }
  RangeMin left(place);
  std::set<std::size_t> stair;  // spots in ours of the ids that may come next
  auto later = [&](std::size_t a, std::size_t b) { return ours[b] < ours[a] || (ours[a] == ours[b] && b < a); };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> free(later);
  auto free_between = [&](std::size_t from, std::size_t to, std::size_t bound) {
    for (std::size_t at = left.first_below(from, to, bound); at != to; at = left.first_below(at + 1, to, bound)) {
      bound = left.value(at);
      stair.insert(at);
      free.push(at);
    }
  };
  free_between(0, n, RangeMin::kNone);
  Ids out;
  out.reserve(n);
  while (!free.empty()) {
    const std::size_t pick = free.top();
    free.pop();
    out.push_back(ours[pick]);
    left.clear(pick);
    auto step = stair.erase(stair.find(pick));
    const std::size_t to = step == stair.end() ? n : *step;
    const std::size_t bound = step == stair.begin() ? RangeMin::kNone : left.value(*std::prev(step));
    free_between(pick + 1, to, bound);
  }
  // Ids theirs lacks come last, in ours' order.
  for (std::size_t i = 0; i < n; ++i) {
    if (place[i] == RangeMin::kNone) out.push_back(ours[i]);
  }
  return out;
}

// Two sides' runs of new ids for one gap: the ids both hold in an order both
// allow, each side's own ids kept after the nearest shared id before them.
// Where both sides put their own ids into one gap, each run goes whole, the
// one with the smaller first id first: neither side decided between them.
Ids merge_runs(const Ids& ours, const Ids& theirs) {
  if (theirs.empty()) return ours;
  if (ours.empty()) return theirs;
  const IdSet in_theirs(theirs.begin(), theirs.end());
  IdSet shared;
  for (const EntityId& id : ours) {
    if (in_theirs.contains(id)) shared.insert(id);
  }
  const Ids order = agreed_order(only(ours, shared), only(theirs, shared));
  const Places place = places_of(order);
  std::vector<Ids> ours_gaps(order.size() + 1), theirs_gaps(order.size() + 1);
  for (const Insertion& i : insertions(ours, place)) ours_gaps[i.anchor].push_back(i.id);
  for (const Insertion& i : insertions(theirs, place)) theirs_gaps[i.anchor].push_back(i.id);
  Ids out;
  out.reserve(ours.size() + theirs.size() - shared.size());
  for (std::size_t g = 0; g <= order.size(); ++g) {
    if (g > 0) out.push_back(order[g - 1]);
    const Ids& o = ours_gaps[g];
    const Ids& t = theirs_gaps[g];
    const bool theirs_first = !o.empty() && !t.empty() && t.front() < o.front();
    const Ids& first = theirs_first ? t : o;
    const Ids& second = theirs_first ? o : t;
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
  }
  return out;
}

// Whether `list` holds the ids of `present`, each as often; without the
// sets the general case builds, which the unchanged parents of a large
// scene, nearly all of them, would pay for.
bool same_ids(const Ids& list, const Ids& present) {
  if (list.size() != present.size()) return false;
  Ids a = list;
  std::sort(a.begin(), a.end());
  if (std::is_sorted(present.begin(), present.end())) return a == present;
  Ids b = present;
  std::sort(b.begin(), b.end());
  return a == b;
}

}  // namespace

MergedOrder merge_order(const Ids& present, const Ids& base, const Ids& ours, const Ids& theirs) {
  if (ours == theirs && same_ids(ours, present)) return {ours, false};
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
  const Places place = places_of(r);

  // What each side put between two ids of R; an id both sides inserted goes
  // into one gap on both sides' runs.
  const auto ours_ins = insertions(o, place);
  const auto theirs_ins = insertions(t, place);
  Places ours_anchor;
  for (const Insertion& i : ours_ins) ours_anchor.emplace(i.id, i.anchor);
  Places theirs_anchor;
  for (const Insertion& i : theirs_ins) theirs_anchor.emplace(i.id, i.anchor);
  const Places shared_gaps = gaps_of_both_inserted(o, t, place, ours_anchor, theirs_anchor);
  auto gap_of = [&](const Insertion& i) {
    auto shared = shared_gaps.find(i.id);
    return shared == shared_gaps.end() ? i.anchor : shared->second;
  };
  std::vector<Ids> ours_runs(r.size() + 1), theirs_runs(r.size() + 1);
  for (const Insertion& i : ours_ins) ours_runs[gap_of(i)].push_back(i.id);
  for (const Insertion& i : theirs_ins) theirs_runs[gap_of(i)].push_back(i.id);

  Ids& out = result.order;
  out.reserve(present.size());
  for (std::size_t i = 0; i <= r.size(); ++i) {
    if (i > 0) out.push_back(r[i - 1]);
    const Ids run = merge_runs(ours_runs[i], theirs_runs[i]);
    out.insert(out.end(), run.begin(), run.end());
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
