#include "scene/graph/merge.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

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
    // Moving the store keeps the entities in their places.
    if (!is_forest_at(combined, parent_at_)) {
      if (conflicts_.empty()) conflicts_.push_back(conflict::NotAScene{conflict::kInsideItself});
      return {ours_, std::move(conflicts_)};
    }
    if (conflicts_.empty() && !restored_refs_closed(combined.entities)) {
      conflicts_.push_back(conflict::NotAScene{conflict::kPointsAtNothing});
    }
    return {std::move(combined), std::move(conflicts_)};
  }

 private:
  // Entities arrive in id order. Those whose parent is not base's are the
  // only ones a loop of parents can pass through, so only they are walked.
  void take(const Entity& e, const Entity* base) {
    combined_.append(e.id, e);
    if (!base || base->parent != e.parent) unsettled_.push_back(e.id);
  }
  void take(Entity&& e, const Entity* base) {
    if (!base || base->parent != e.parent) unsettled_.push_back(e.id);
    EntityId id = e.id;
    combined_.append(std::move(id), std::move(e));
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

  // Step 1: the union of ids in byte order, each decided by its three versions.
  void take_entities() {
    auto b = base_.entities.begin(), o = ours_.entities.begin(), t = theirs_.entities.begin();
    const auto be = base_.entities.end(), oe = ours_.entities.end(), te = theirs_.entities.end();
    combined_.reserve(std::max({base_.entities.size(), ours_.entities.size(), theirs_.entities.size()}));
    while (o != oe || t != te || b != be) {
      ask_ahead(o, oe);
      ask_ahead(t, te);
      const EntityId* next = nullptr;
      for (auto [it, end] : {std::pair{b, be}, std::pair{o, oe}, std::pair{t, te}}) {
        if (it != end && (!next || it->first < *next)) next = &it->first;
      }
      const EntityId& id = *next;  // the inputs stay as they are: no count to take
      const Entity* eb = (b != be && b->first == id) ? &(b++)->second : nullptr;
      const Entity* eo = (o != oe && o->first == id) ? &(o++)->second : nullptr;
      const Entity* et = (t != te && t->first == id) ? &(t++)->second : nullptr;
      decide(eb, eo, et);
    }
  }

  void decide(const Entity* b, const Entity* o, const Entity* t) {
    if (!o && !t) return;
    if (!o || !t) {
      const Entity& kept = o ? *o : *t;
      if (!b) return take(kept, b);
      if (*b == kept) return;
      conflicts_.push_back(conflict::DeletedAndChanged{path_of(o ? ours_ : theirs_, kept.id), kept.id, o != nullptr});
      kept_after_delete_.emplace(kept.id, o ? Side::Theirs : Side::Ours);
      return take(kept, b);
    }
    if (*o == *t || (b && *b == *t)) return take(*o, b);
    if (b && *b == *o) return take(*t, b);
    merge_fields(b, *o, *t);
  }

  // Step 2: both sides changed one entity differently.
  void merge_fields(const Entity* b, const Entity& o, const Entity& t) {
    const std::string path = path_of(ours_, o.id);
    Entity e(o.id, o.class_name, o.name, o.parent);
    auto base_text = [&](const std::string Entity::*field) {
      return b ? std::optional<std::string>(b->*field) : std::nullopt;
    };
    if (auto c = merge3_text(base_text(&Entity::class_name), o.class_name, t.class_name)) {
      e.class_name = *c;
    } else {
      conflicts_.push_back(conflict::BothChangedClass{path, o.class_name, t.class_name, o.id});
    }
    if (auto n = merge3_text(base_text(&Entity::name), o.name, t.name)) {
      e.name = *n;
    } else {
      conflicts_.push_back(conflict::BothRenamed{path, o.name, t.name, o.id});
    }
    if (auto p = choose(b ? &b->parent : nullptr, o.parent, t.parent, b != nullptr)) {
      e.parent = **p;
    } else {
      moved_.insert(o.id);
      conflicts_.push_back(conflict::BothMoved{
          path_in_sides(o.id, {&base_, &ours_}), o.parent ? path_in_sides(*o.parent, {&ours_}) : "",
          t.parent ? path_in_sides(*t.parent, {&theirs_}) : "", o.id, o.parent, t.parent});
    }
    merge_props(b, o, t, e);
    take(std::move(e), b);
  }

  void merge_props(const Entity* b, const Entity& o, const Entity& t, Entity& e) {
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
        conflicts_.push_back(conflict::BothChanged{path_of(ours_, o.id), name, copy(vb), copy(vo), copy(vt), o.id});
        clashed_props_.emplace(o.id, name);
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
    const EntityId* last = nullptr;
    std::size_t last_at = kNowhere;
    const auto first = combined_.begin();
    const std::size_t n = combined_.size();
    for (std::size_t self = 0; self < n; ++self) {
      // Telling two ids with the same first bytes apart reads their texts.
      if (self + kAhead < n) {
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
  void note_dangling_refs() {
    std::set<std::tuple<EntityId, std::string, EntityId>> notes;
    RecentIds found(combined_);
    const auto first = combined_.begin();
    const auto n = static_cast<std::ptrdiff_t>(combined_.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      // Each entity's references are up to three blocks away: the shared
      // block, its pairs, and the items of a list.
      if (i + 3 * kAhead < n) first[i + 3 * kAhead].second.props.prefetch();
      if (i + 2 * kAhead < n) first[i + 2 * kAhead].second.props.prefetch_pairs();
      if (i + kAhead < n) first[i + kAhead].second.props.prefetch_values();
      const auto& [id, e] = first[i];
      if (!restored_.empty() && restored_.contains(id)) continue;
      for (const auto& [name, value] : e.props) {
        const auto tag = value.tag();
        if (tag != PropValue::Tag::Ref && tag != PropValue::Tag::List && tag != PropValue::Tag::Map &&
            tag != PropValue::Tag::Named) {
          continue;
        }
        if (!clashed_props_.empty() && clashed_props_.contains({id, name})) continue;
        auto note = [&](const EntityId& target) {
          if (!found.contains(target) || (!restored_.empty() && restored_.contains(target))) {
            notes.emplace(id, name, target);
          }
        };
        if (const PropValue::Ref* ref = value.if_ref()) {
          note(ref->id);
          continue;
        }
        value.each_ref(note);
      }
    }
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

    SceneGraph g;
    g.top = order_group({std::nullopt, members_of(n)});
    auto lack = lacking.begin();
    auto take_lacking_before = [&](const EntityId* bound) {
      for (; lack != lacking.end() && (!bound || lack->first < *bound); ++lack) {
        g.child_lists.append(lack->first, order_group({lack->first, lack->second}));
      }
    };
    for (std::size_t p = 0; p < n; ++p) {
      if (start[p] == start[p + 1]) continue;
      const EntityId& parent = at(p).id;
      take_lacking_before(&parent);
      g.child_lists.append(parent, order_group({parent, members_of(p)}));
    }
    take_lacking_before(nullptr);
    g.entities = std::move(combined_);
    return g;
  }

  const Entity* member(std::span<const std::size_t> members, const EntityId& id) const {
    auto it = std::lower_bound(members.begin(), members.end(), id,
                               [&](std::size_t p, const EntityId& key) { return at(p).id < key; });
    return it != members.end() && at(*it).id == id ? &at(*it) : nullptr;
  }

  std::vector<EntityId> order_group(const Group& group) {
    const auto& parent = group.parent;
    const std::vector<EntityId>& ours = ours_.siblings(parent);
    const std::vector<EntityId>& theirs = theirs_.siblings(parent);
    MergedOrder merged;
    // The order merge gives back the sides' list whole when both have the same
    // one and it names the group's entities.
    if (ours == theirs && names_exactly(ours, group.members, combined_)) {
      merged.order = copy_ids(ours);
    } else {
      std::vector<EntityId> present;
      present.reserve(group.members.size());
      for (std::size_t p : group.members) present.push_back(at(p).id);
      merged = merge_order(present, base_.siblings(parent), ours, theirs);
    }
    std::optional<std::string> path;
    auto parent_path = [&]() -> const std::string& {
      if (!path) path = parent ? path_of(combined_, *parent) : "";
      return *path;
    };
    if (merged.both_reordered) conflicts_.push_back(conflict::BothReordered{parent_path(), parent});
    if (unique_names_) {
      std::map<std::string, std::vector<EntityId>> by_name;
      for (const EntityId& id : merged.order) {
        if (const Entity* e = member(group.members, id)) by_name[e->name].push_back(id);
      }
      for (auto& [name, same] : by_name) {
        if (same.size() > 1) conflicts_.push_back(conflict::SameNames{parent_path(), name, std::move(same), parent});
      }
    }
    return std::move(merged.order);
  }

  struct PropKeyHash {
    std::size_t operator()(const std::pair<EntityId, std::string>& k) const noexcept {
      return std::hash<EntityId>()(k.first) ^ (std::hash<std::string>()(k.second) * 31);
    }
  };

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
