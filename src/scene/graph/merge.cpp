#include "scene/graph/merge.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "platform/spread.h"
#include "scene/graph/forest_positions.h"
#include "scene/graph/merge3_text.h"
#include "scene/graph/merge_order.h"
#include "scene/graph/parent_keys.h"
#include "scene/graph/part_path.h"
#include "scene/graph/recent_ids.h"

namespace tarnel::scene::graph {

namespace {

using IdSet = std::unordered_set<EntityId>;

// The three-way choice on values where absent counts as a value: ours when
// both agree, the side that changed it, or nothing for a clash.
template <typename T>
std::optional<const T*> choose(const T* base, const T& ours, const T& theirs, bool base_known) {
  if (ours == theirs) return &ours;
  if (!base_known) return std::nullopt;
  if (*base == theirs) return &ours;
  if (*base == ours) return &theirs;
  return std::nullopt;
}

// A copy of a child list, each id's buffer asked for some ids ahead of the
// count update that waits for it.
std::vector<EntityId> copy_ids(const std::vector<EntityId>& ids) {
  constexpr std::size_t kAhead = 8;
  std::vector<EntityId> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i + kAhead < ids.size()) ids[i + kAhead].prefetch();
    out.push_back(ids[i]);
  }
  return out;
}

// Has the system lay in the pages of a large buffer that was just asked for,
// a stretch on each of several threads: filling it would otherwise take a
// page fault per page, one after the other, on the thread that fills it.
// Only a hint: where it is not understood, the faults come as before.
void lay_in_pages(const void* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kWorthThreads = std::size_t{16} << 20;
  if (bytes < kWorthThreads) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
  if (page == 0 || end <= first) return;
  constexpr std::size_t kStretches = 8;
  const std::uintptr_t pages = (end - first) / page;
  platform::spread(kStretches, [&](std::size_t i) {
    const std::uintptr_t from = first + pages * i / kStretches * page, to = first + pages * (i + 1) / kStretches * page;
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }, 1);
#else
  (void)start;
  (void)bytes;
#endif
}

bool same_value(const PropValue* a, const PropValue* b) {
  if (!a || !b) return a == b;
  return *a == *b;
}

class Merge {
 public:
  Merge(const SceneGraph& base, const SceneGraph& ours, const SceneGraph& theirs, bool unique_names)
      : base_(base), ours_(ours), theirs_(theirs), unique_names_(unique_names), keys_({&base, &ours, &theirs}) {}

  SceneMergeResult run() {
    take_entities();
    place_parents();
    bring_back_parents();
    const bool loop = find_loops();
    note_dangling_refs();
    if (loop) return {ours_, std::move(conflicts_)};
    SceneGraph combined = order_children();
    if (!ordered_a_forest()) {
      if (conflicts_.empty()) conflicts_.push_back(conflict::NotAScene{conflict::kInsideItself});
      return {ours_, std::move(conflicts_)};
    }
    if (conflicts_.empty() && !restored_refs_closed(combined.entities)) {
      conflicts_.push_back(conflict::NotAScene{conflict::kPointsAtNothing});
    }
    return {std::move(combined), std::move(conflicts_)};
  }

 private:
  struct PropKeyHash {
    std::size_t operator()(const std::pair<EntityId, std::string>& k) const noexcept {
      return std::hash<EntityId>()(k.first) ^ (std::hash<std::string>()(k.second) * 31);
    }
  };

  // What one run of neighbouring ids decided, kept apart until all runs
  // are done and then joined in id order.
  struct Decided {
    Entities::value_type* out = nullptr;  // the next place of the combination to fill
    std::vector<EntityId> unsettled;
    std::vector<SceneConflict> conflicts;
    IdSet moved;
    std::unordered_map<EntityId, Side> kept_after_delete;
    std::unordered_set<std::pair<EntityId, std::string>, PropKeyHash> clashed_props;
  };

  // Entities arrive in id order. Those whose parent is not base's are the
  // only ones a loop of parents can pass through, so only they are walked.
  static void take(const Entity& e, const Entity* base, Decided& d) {
    d.out->first = e.id;
    d.out->second = e;
    ++d.out;
    if (!base || base->parent != e.parent) d.unsettled.push_back(e.id);
  }
  static void take(Entity&& e, const Entity* base, Decided& d) {
    if (!base || base->parent != e.parent) d.unsettled.push_back(e.id);
    d.out->first = e.id;
    d.out->second = std::move(e);
    ++d.out;
  }

  const Entity& at(std::size_t position) const {
    return (combined_.begin() + static_cast<std::ptrdiff_t>(position))->second;
  }
  std::size_t position_of(const EntityId& id) const {
    auto it = combined_.find(id);
    return it == combined_.end() ? kNowhere : static_cast<std::size_t>(it - combined_.begin());
  }

  // Copying an entity updates three counts (its id, its parent's id, its
  // properties), each in a block of its own; asked for some entries ahead,
  // they have come by the time the copy needs them.
  static constexpr std::ptrdiff_t kAhead = 8;
  static void ask_ahead(Entities::const_iterator at, Entities::const_iterator end) {
    if (end - at <= kAhead) return;
    const Entity& e = at[kAhead].second;
    e.id.prefetch();
    if (e.parent) e.parent->prefetch();
    e.props.prefetch();
  }

  // One run of ids: where it starts in each version, and where the next
  // run starts.
  struct Span {
    Entities::const_iterator b, be, o, oe, t, te;
  };

  // The ids of a run in byte order, each with its three versions.
  template <typename Visit>
  static void walk(Span s, bool ask, const Visit& visit) {
    while (s.o != s.oe || s.t != s.te || s.b != s.be) {
      if (ask) {
        ask_ahead(s.o, s.oe);
        ask_ahead(s.t, s.te);
      }
      const EntityId* next = nullptr;
      for (auto [it, end] : {std::pair{s.b, s.be}, std::pair{s.o, s.oe}, std::pair{s.t, s.te}}) {
        if (it != end && (!next || it->first < *next)) next = &it->first;
      }
      const EntityId& id = *next;  // the inputs stay as they are: no count to take
      const Entity* eb = (s.b != s.be && s.b->first == id) ? &(s.b++)->second : nullptr;
      const Entity* eo = (s.o != s.oe && s.o->first == id) ? &(s.o++)->second : nullptr;
      const Entity* et = (s.t != s.te && s.t->first == id) ? &(s.t++)->second : nullptr;
      visit(eb, eo, et);
    }
  }

  // Whether the combination keeps the id: an entity one side deleted stays
  // only when the other changed it. Counted ahead, so that each run knows
  // where its entities go, and asked again by `decide`.
  static bool keeps(const Entity* b, const Entity* o, const Entity* t) {
    if (!o && !t) return false;
    if (o && t) return true;
    return !b || !(*b == (o ? *o : *t));
  }

  // Runs of ids split at the largest version's entities, the same ids in
  // every version.
  std::vector<Span> spans(std::size_t runs) const {
    const Entities* by = &base_.entities;
    for (const Entities* e : {&ours_.entities, &theirs_.entities}) {
      if (e->size() > by->size()) by = e;
    }
    std::vector<Span> out;
    Span s{base_.entities.begin(), {}, ours_.entities.begin(), {}, theirs_.entities.begin(), {}};
    for (std::size_t r = 1; r <= runs; ++r) {
      if (r == runs) {
        s.be = base_.entities.end(), s.oe = ours_.entities.end(), s.te = theirs_.entities.end();
      } else {
        const EntityId& split = (by->begin() + static_cast<std::ptrdiff_t>(by->size() * r / runs))->first;
        s.be = base_.entities.lower_bound_from(s.b, split);
        s.oe = ours_.entities.lower_bound_from(s.o, split);
        s.te = theirs_.entities.lower_bound_from(s.t, split);
      }
      out.push_back(s);
      s = {s.be, {}, s.oe, {}, s.te, {}};
    }
    return out;
  }

  // Step 1: the union of ids in byte order, each decided by its three
  // versions. Runs of ids are decided side by side, each filling its own
  // stretch of the combination, which a first walk over the ids measures.
  void take_entities() {
    const std::size_t largest = std::max({base_.entities.size(), ours_.entities.size(), theirs_.entities.size()});
    const std::vector<Span> runs = spans(runs_for(largest));
    std::vector<std::size_t> start(runs.size() + 1, 0);
    platform::spread(runs.size(), [&](std::size_t r) {
      std::size_t n = 0;
      walk(runs[r], false, [&](const Entity* b, const Entity* o, const Entity* t) { n += keeps(b, o, t) ? 1 : 0; });
      start[r + 1] = n;
    }, 1);
    for (std::size_t r = 0; r < runs.size(); ++r) start[r + 1] += start[r];
    std::vector<Entities::value_type> slots;
    slots.reserve(start.back());
    lay_in_pages(slots.data(), start.back() * sizeof(Entities::value_type));
    slots.resize(start.back());
    std::vector<Decided> decided(runs.size());
    platform::spread(runs.size(), [&](std::size_t r) {
      Decided& d = decided[r];
      d.out = slots.data() + start[r];
      walk(runs[r], true, [&](const Entity* b, const Entity* o, const Entity* t) { decide(b, o, t, d); });
    }, 1);
    combined_ = Entities::of_sorted(std::move(slots));
    for (Decided& d : decided) {
      unsettled_.insert(unsettled_.end(), std::make_move_iterator(d.unsettled.begin()),
                        std::make_move_iterator(d.unsettled.end()));
      conflicts_.insert(conflicts_.end(), std::make_move_iterator(d.conflicts.begin()),
                        std::make_move_iterator(d.conflicts.end()));
      moved_.merge(d.moved);
      kept_after_delete_.merge(d.kept_after_delete);
      clashed_props_.merge(d.clashed_props);
    }
  }

  void decide(const Entity* b, const Entity* o, const Entity* t, Decided& d) const {
    if (!keeps(b, o, t)) return;
    if (!o || !t) {
      const Entity& kept = o ? *o : *t;
      if (!b) return take(kept, b, d);
      d.conflicts.push_back(conflict::DeletedAndChanged{path_of(o ? ours_ : theirs_, kept.id), kept.id, o != nullptr});
      d.kept_after_delete.emplace(kept.id, o ? Side::Theirs : Side::Ours);
      return take(kept, b, d);
    }
    if (*o == *t || (b && *b == *t)) return take(*o, b, d);
    if (b && *b == *o) return take(*t, b, d);
    merge_fields(b, *o, *t, d);
  }

  // Step 2: both sides changed one entity differently.
  void merge_fields(const Entity* b, const Entity& o, const Entity& t, Decided& d) const {
    const std::string path = path_of(ours_, o.id);
    Entity e(o.id, o.class_name, o.name, o.parent);
    auto base_text = [&](const auto Entity::*field) -> std::optional<std::string> {
      return b ? std::optional<std::string>(b->*field) : std::nullopt;
    };
    if (auto c = merge3_text(base_text(&Entity::class_name), o.class_name, t.class_name)) {
      e.class_name = *c;
    } else {
      d.conflicts.push_back(conflict::BothChangedClass{path, o.class_name, t.class_name, o.id});
    }
    if (auto n = merge3_text(base_text(&Entity::name), o.name, t.name)) {
      e.name = *n;
    } else {
      d.conflicts.push_back(conflict::BothRenamed{path, o.name, t.name, o.id});
    }
    if (auto p = choose(b ? &b->parent : nullptr, o.parent, t.parent, b != nullptr)) {
      e.parent = **p;
    } else {
      d.moved.insert(o.id);
      d.conflicts.push_back(conflict::BothMoved{
          path_in_sides(o.id, {&base_, &ours_}), o.parent ? path_in_sides(*o.parent, {&ours_}) : "",
          t.parent ? path_in_sides(*t.parent, {&theirs_}) : "", o.id, o.parent, t.parent});
    }
    merge_props(b, o, t, e, d);
    take(std::move(e), b, d);
  }

  void merge_props(const Entity* b, const Entity& o, const Entity& t, Entity& e, Decided& d) const {
    auto& out = e.props.pairs();
    auto oi = o.props.begin(), ti = t.props.begin();
    while (oi != o.props.end() || ti != t.props.end()) {
      const std::string& name = (ti == t.props.end() || (oi != o.props.end() && oi->first <= ti->first))
                                    ? oi->first
                                    : ti->first;
      const PropValue* vo = (oi != o.props.end() && oi->first == name) ? &(oi++)->second : nullptr;
      const PropValue* vt = (ti != t.props.end() && ti->first == name) ? &(ti++)->second : nullptr;
      const PropValue* vb = b ? b->props.find(name) : nullptr;
      const PropValue* chosen;
      if (vo && vt && *vo == *vt) {
        chosen = vo;
      } else if (same_value(vb, vt)) {
        chosen = vo;
      } else if (same_value(vb, vo)) {
        chosen = vt;
      } else {
        auto copy = [](const PropValue* v) { return v ? std::optional<PropValue>(*v) : std::nullopt; };
        d.conflicts.push_back(conflict::BothChanged{path_of(ours_, o.id), name, copy(vb), copy(vo), copy(vt), o.id});
        d.clashed_props.emplace(o.id, name);
        chosen = vo;
      }
      if (chosen) out.emplace_back(name, *chosen);
    }
  }

  // Where each entity's parent stands in the combination. The parents are
  // found among the versions' list owners, whose places in the combination
  // one walk in id order gives; entities of one parent often come in a run.
  void place_parents() {
    std::vector<std::size_t> key_at(keys_.size(), kNowhere);
    const Entities& combined = combined_;
    auto it = combined.begin();
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      it = combined.lower_bound_from(it, keys_[k]);
      if (it != combined.end() && it->first == keys_[k]) key_at[k] = static_cast<std::size_t>(it - combined.begin());
    }
    parent_at_.assign(combined_.size(), kTopLevel);
    const std::size_t n = combined_.size();
    const std::size_t runs = runs_for(n);
    platform::spread(runs, [&](std::size_t r) { place_parents_in(n * r / runs, n * (r + 1) / runs, key_at); }, 1);
  }

  // Each entity's parent position is its own, so runs of entities can be
  // placed side by side.
  void place_parents_in(std::size_t from, std::size_t to, const std::vector<std::size_t>& key_at) {
    const EntityId* last = nullptr;
    std::size_t last_at = kNowhere;
    const auto first = combined_.begin();
    for (std::size_t self = from; self < to; ++self) {
      // Telling two ids with the same first bytes apart reads their texts.
      if (self + kAhead < to) {
        if (const auto& ahead = first[static_cast<std::ptrdiff_t>(self + kAhead)].second.parent) ahead->prefetch();
      }
      const Entity& e = first[static_cast<std::ptrdiff_t>(self)].second;
      if (!e.parent) continue;
      if (!last || *last != *e.parent) {
        const auto key = keys_.find(*e.parent);
        last = &*e.parent;
        last_at = key ? key_at[*key] : position_of(*e.parent);
      }
      parent_at_[self] = last_at;
    }
  }

  // Whether the combination holds the id, counting the parents brought back.
  bool holds(const EntityId& id) const { return combined_.contains(id) || restored_.contains(id); }

  // Step 3: parents that the combination lacks come back from a side that has them.
  // The parents brought back join the combination in one merge at the end.
  void bring_back_parents() {
    std::vector<Entity> brought;
    for (std::size_t i = 0; i < parent_at_.size(); ++i) {
      if (parent_at_[i] != kNowhere) continue;
      const Entity& child = at(i);
      const EntityId& id = child.id;
      const EntityId& parent = *child.parent;
      const bool ours_holds = ours_.contains(parent);
      const SceneGraph& holder = ours_holds ? ours_ : theirs_;
      const Side holder_side = ours_holds ? Side::Ours : Side::Theirs;
      auto kept = kept_after_delete_.find(id);
      const bool covered = kept != kept_after_delete_.end() && kept->second != holder_side;
      if (!moved_.contains(id) && !covered) {
        std::string parent_path = path_in_sides(parent, {&holder, &base_});
        std::string path = parent_path + "/" + escape_path_segment(child.name);
        conflicts_.push_back(conflict::PutInsideDeleted{std::move(path), std::move(parent_path), id, parent, ours_holds});
      }
      std::optional<EntityId> current = parent;
      while (current && !holds(*current)) {
        const Entity* e = holder.get(*current);
        if (!e) break;
        restored_.insert(*current);
        brought.push_back(*e);
        const Entity* b = base_.get(*current);
        if (!b || b->parent != e->parent) unsettled_.push_back(*current);
        current = e->parent;
      }
    }
    if (brought.empty()) return;
    std::vector<Entities::value_type> joining;
    joining.reserve(brought.size());
    for (Entity& e : brought) {
      EntityId id = e.id;
      joining.emplace_back(std::move(id), std::move(e));
    }
    combined_.insert_many(std::move(joining));
    place_parents();
  }

  // Step 4: loops of parents that the combination made.
  bool find_loops() {
    enum : std::uint8_t { kGood = 1, kInLoop = 2, kMoved = 4 };
    std::vector<std::uint8_t> mark(combined_.size(), 0);
    for (const EntityId& id : moved_) {
      if (const std::size_t p = position_of(id); p != kNowhere) mark[p] |= kMoved;
    }
    std::vector<std::vector<std::size_t>> loops;
    std::sort(unsettled_.begin(), unsettled_.end());
    for (const EntityId& id : unsettled_) {
      const std::size_t start = position_of(id);
      if (start == kNowhere || (mark[start] & kMoved)) continue;
      std::vector<std::size_t> passed;
      std::unordered_map<std::size_t, std::size_t> seen_at;
      std::size_t current = start;
      bool clear = false;
      while (true) {
        if (mark[current] & kGood) {
          clear = true;
          break;
        }
        if (mark[current] & (kInLoop | kMoved)) break;
        if (auto seen = seen_at.find(current); seen != seen_at.end()) {
          std::vector<std::size_t> loop(passed.begin() + static_cast<std::ptrdiff_t>(seen->second), passed.end());
          std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
          for (std::size_t p : loop) mark[p] |= kInLoop;
          loops.push_back(std::move(loop));
          break;
        }
        seen_at.emplace(current, passed.size());
        passed.push_back(current);
        const std::size_t up = parent_at_[current];
        if (up == kTopLevel || up == kNowhere) {
          clear = true;
          break;
        }
        current = up;
      }
      if (clear) {
        for (std::size_t p : passed) mark[p] |= kGood;
      }
    }
    for (const auto& positions : loops) {
      std::vector<EntityId> loop;
      std::vector<std::string> paths;
      for (std::size_t p : positions) {
        loop.push_back(at(p).id);
        paths.push_back(path_in_merge(loop.back(), base_, ours_, theirs_));
      }
      conflicts_.push_back(conflict::MovedIntoEachOther{std::move(loop), std::move(paths)});
    }
    return !loops.empty();
  }

  // Step 5: references to what the combination lacks or only brought back.
  // Each run of entities is read on a thread of its own: the walk only reads
  // the combination, and the notes come out sorted whichever run found them.
  using RefNotes = std::set<std::tuple<EntityId, std::string, EntityId>>;
  void note_dangling_refs() {
    const std::size_t n = combined_.size();
    const std::size_t runs = runs_for(n);
    std::vector<RefNotes> found(runs);
    platform::spread(runs, [&](std::size_t r) { note_dangling_refs_in(n * r / runs, n * (r + 1) / runs, found[r]); }, 1);
    RefNotes notes = std::move(found[0]);
    for (std::size_t r = 1; r < runs; ++r) notes.merge(found[r]);
    for (const auto& [id, name, target] : notes) {
      std::optional<Side> deleted_by;
      if (base_.contains(target) && !ours_.contains(target)) {
        deleted_by = Side::Ours;
      } else if (base_.contains(target) && !theirs_.contains(target)) {
        deleted_by = Side::Theirs;
      }
      conflicts_.push_back(conflict::PointsAtDeleted{path_of(combined_, id), name,
                                                     path_in_sides(target, {&base_, &ours_, &theirs_}), id, target,
                                                     deleted_by});
    }
  }

  // Runs of this many entities or more are worth a thread.
  static std::size_t runs_for(std::size_t entities) {
    constexpr std::size_t kRun = 1 << 14, kMostRuns = 8;
    return std::clamp<std::size_t>(entities / kRun, 1, kMostRuns);
  }

  struct RefWalk {
    const Merge& merge;
    RecentIds found;
    RefNotes& notes;
    const EntityId* id = nullptr;
    const std::string* name = nullptr;

    void note(const EntityId& target) {
      if (!found.contains(target) || (!merge.restored_.empty() && merge.restored_.contains(target))) {
        notes.emplace(*id, *name, target);
      }
    }
  };

  void note_dangling_refs_in(std::size_t from, std::size_t to, RefNotes& notes) const {
    RefWalk walk{*this, RecentIds(combined_), notes};
    // Captures one pointer, which the function object holds in place:
    // larger ones would cost an allocation per value walked.
    const std::function<void(const EntityId&)> note = [&walk](const EntityId& target) { walk.note(target); };
    const auto first = combined_.begin();
    const auto end = static_cast<std::ptrdiff_t>(to);
    for (auto i = static_cast<std::ptrdiff_t>(from); i < end; ++i) {
      // Each entity's references are up to three blocks away: the shared
      // block, its pairs, and the items of a list.
      if (i + 3 * kAhead < end) first[i + 3 * kAhead].second.props.prefetch();
      if (i + 2 * kAhead < end) first[i + 2 * kAhead].second.props.prefetch_pairs();
      if (i + kAhead < end) first[i + kAhead].second.props.prefetch_values();
      const auto& [id, e] = first[i];
      if (!restored_.empty() && restored_.contains(id)) continue;
      walk.id = &id;
      for (const auto& [name, value] : e.props) {
        const auto tag = value.tag();
        if (tag != PropValue::Tag::Ref && tag != PropValue::Tag::List && tag != PropValue::Tag::Map &&
            tag != PropValue::Tag::Named) {
          continue;
        }
        if (!clashed_props_.empty() && clashed_props_.contains({id, name})) continue;
        walk.name = &name;
        if (const PropValue::Ref* ref = value.if_ref()) {
          walk.note(ref->id);
          continue;
        }
        value.each_ref(note);
      }
    }
  }

  // Whether the combination's references all name one of its entities,
  // once no reference was noted as dangling: the notes have checked every
  // entity but those brought back, and with no clash no property was left out.
  bool restored_refs_closed(const Entities& entities) const {
    for (const EntityId& id : restored_) {
      auto e = entities.find(id);
      if (e == entities.end()) continue;
      for (const auto& [name, value] : e->second.props) {
        bool missing = false;
        value.each_ref([&](const EntityId& target) {
          if (!entities.contains(target)) missing = true;
        });
        if (missing) return false;
      }
    }
    return true;
  }

  // The entities under one parent, by position in id order.
  struct Group {
    std::optional<EntityId> parent;
    std::span<const std::size_t> members;
  };

  // Whether the combination is a forest, what `is_forest_at` answers for
  // it: every list has come out of `order_group` naming exactly its
  // group, checked there, and the groups are every entity but those whose
  // parent the combination lacks; what is left to ask is whether the
  // parents' chains all reach the top.
  bool ordered_a_forest() const { return lists_name_their_groups_ && !lacking_parent_ && !first_unreached(parent_at_); }

  // Step 6: the order inside each parent, top level first, then parents by
  // id: those of the combination grouped by position, and those it lacks
  // (when bringing them back failed) by id among them.
  SceneGraph order_children() {
    const std::size_t n = combined_.size();
    auto group_of = [&](std::size_t parent) { return parent == kTopLevel ? n : parent; };
    std::vector<std::size_t> start(n + 2, 0);
    std::map<EntityId, std::vector<std::size_t>> lacking;
    for (std::size_t i = 0; i < n; ++i) {
      if (parent_at_[i] == kNowhere) {
        lacking_parent_ = true;
        lacking[*at(i).parent].push_back(i);
      } else {
        ++start[group_of(parent_at_[i]) + 1];
      }
    }
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<std::size_t> members(start.back());
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (parent_at_[i] != kNowhere) members[next[group_of(parent_at_[i])]++] = i;
    }
    auto members_of = [&](std::size_t g) {
      return std::span<const std::size_t>(members.data() + start[g], start[g + 1] - start[g]);
    };

    // Each list is ordered on its own, side by side; what the ordering
    // found is told afterwards in the lists' order.
    std::vector<Group> groups{{std::nullopt, members_of(n)}};
    auto lack = lacking.begin();
    auto lacking_before = [&](const EntityId* bound) {
      for (; lack != lacking.end() && (!bound || lack->first < *bound); ++lack) groups.push_back({lack->first, lack->second});
    };
    for (std::size_t p = 0; p < n; ++p) {
      if (start[p] == start[p + 1]) continue;
      const EntityId& parent = at(p).id;
      lacking_before(&parent);
      groups.push_back({parent, members_of(p)});
    }
    lacking_before(nullptr);
    constexpr std::size_t kGroupsAThread = 64;
    std::vector<Ordered> ordered(groups.size());
    platform::spread(groups.size(), [&](std::size_t i) { ordered[i] = order_group(groups[i]); }, kGroupsAThread);

    SceneGraph g;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      tell_ordering(groups[i].parent, ordered[i]);
      if (i == 0) {
        g.top = std::move(ordered[i].order);
      } else {
        g.child_lists.append(*groups[i].parent, std::move(ordered[i].order));
      }
    }
    g.entities = std::move(combined_);
    return g;
  }

  const Entity* member(std::span<const std::size_t> members, const EntityId& id) const {
    auto it = std::lower_bound(members.begin(), members.end(), id,
                               [&](std::size_t p, const EntityId& key) { return at(p).id < key; });
    return it != members.end() && at(*it).id == id ? &at(*it) : nullptr;
  }

  // One parent's list as ordered, and what the ordering found.
  struct Ordered {
    std::vector<EntityId> order;
    bool both_reordered = false;
    bool names_group = true;  // the order names exactly the group's entities
    std::map<std::string, std::vector<EntityId>> by_name;  // with unique names asked for
  };

  Ordered order_group(const Group& group) const {
    const auto& parent = group.parent;
    const std::vector<EntityId>& ours = ours_.siblings(parent);
    const std::vector<EntityId>& theirs = theirs_.siblings(parent);
    Ordered out;
    // The order merge gives back the sides' list whole when both have the same
    // one and it names the group's entities.
    if (ours == theirs && names_exactly(ours, group.members, combined_)) {
      out.order = copy_ids(ours);
    } else {
      std::vector<EntityId> present;
      present.reserve(group.members.size());
      for (std::size_t p : group.members) present.push_back(at(p).id);
      MergedOrder merged = merge_order(present, base_.siblings(parent), ours, theirs);
      out.order = std::move(merged.order);
      out.both_reordered = merged.both_reordered;
      // Sides whose lists repeat an id or name one of another parent can
      // make an order that is not the group's.
      out.names_group = names_exactly(out.order, group.members, combined_);
    }
    if (unique_names_) {
      for (const EntityId& id : out.order) {
        if (const Entity* e = member(group.members, id)) out.by_name[e->name].push_back(id);
      }
    }
    return out;
  }

  void tell_ordering(const std::optional<EntityId>& parent, Ordered& ordered) {
    if (!ordered.names_group) lists_name_their_groups_ = false;
    std::optional<std::string> path;
    auto parent_path = [&]() -> const std::string& {
      if (!path) path = parent ? path_of(combined_, *parent) : "";
      return *path;
    };
    if (ordered.both_reordered) conflicts_.push_back(conflict::BothReordered{parent_path(), parent});
    for (auto& [name, same] : ordered.by_name) {
      if (same.size() > 1) conflicts_.push_back(conflict::SameNames{parent_path(), name, std::move(same), parent});
    }
  }

  const SceneGraph& base_;
  const SceneGraph& ours_;
  const SceneGraph& theirs_;
  const bool unique_names_;
  const ParentKeys keys_;

  Entities combined_;
  std::vector<std::size_t> parent_at_;  // by position in the combination
  std::vector<EntityId> unsettled_;     // may need the walk for loops of parents
  std::vector<SceneConflict> conflicts_;
  IdSet moved_;
  std::unordered_map<EntityId, Side> kept_after_delete_;
  std::unordered_set<std::pair<EntityId, std::string>, PropKeyHash> clashed_props_;
  IdSet restored_;
  bool lacking_parent_ = false;          // some entity's parent is neither combined nor brought back
  bool lists_name_their_groups_ = true;  // as ordered, each list names exactly the entities of its parent
};

}  // namespace

SceneMergeResult merge_scene_with(const SceneGraph& base, const SceneGraph& ours, const SceneGraph& theirs,
                                  bool unique_names) {
  return Merge(base, ours, theirs, unique_names).run();
}

std::string path_in_sides(const EntityId& id, std::initializer_list<const SceneGraph*> sides) {
  for (const SceneGraph* g : sides) {
    if (g->contains(id)) return path_of(*g, id);
  }
  return id.str();
}

}  // namespace tarnel::scene::graph
