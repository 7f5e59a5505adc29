#include "scene/graph/merge.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "scene/graph/id_index.h"
#include "scene/graph/merge3_text.h"
#include "scene/graph/merge_order.h"
#include "scene/graph/part_path.h"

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

bool same_value(const PropValue* a, const PropValue* b) {
  if (!a || !b) return a == b;
  return *a == *b;
}

class Merge {
 public:
  Merge(const SceneGraph& base, const SceneGraph& ours, const SceneGraph& theirs, bool unique_names)
      : base_(base), ours_(ours), theirs_(theirs), unique_names_(unique_names) {}

  SceneMergeResult run() {
    take_entities();
    index_combined();
    bring_back_parents();
    const bool loop = find_loops();
    note_dangling_refs();
    if (loop) return {ours_, std::move(conflicts_)};
    SceneGraph combined = order_children();
    // The index still finds every entity: moving the store keeps its buffer.
    if (!combined.is_forest(combined_index_)) {
      if (conflicts_.empty()) conflicts_.push_back(conflict::NotAScene{conflict::kInsideItself});
      return {ours_, std::move(conflicts_)};
    }
    if (conflicts_.empty() && !restored_refs_closed()) {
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

  // Once the combination is whole or has grown: the index points into it.
  void index_combined() {
    combined_index_ = IdIndex<const Entity>(combined_.size());
    for (const auto& [id, e] : combined_) combined_index_.insert(id, &e);
  }

  // Step 1: the union of ids in byte order, each decided by its three versions.
  void take_entities() {
    auto b = base_.entities.begin(), o = ours_.entities.begin(), t = theirs_.entities.begin();
    const auto be = base_.entities.end(), oe = ours_.entities.end(), te = theirs_.entities.end();
    while (o != oe || t != te || b != be) {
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

  // Step 3: parents that the combination lacks come back from a side that has them.
  // The parents brought back wait beside the combination, where the index
  // can point at them, and join it in one merge at the end.
  void bring_back_parents() {
    std::deque<Entity> brought;
    std::vector<std::pair<EntityId, EntityId>> orphans;
    for (const auto& [id, e] : combined_) {
      if (e.parent && !combined_index_.contains(*e.parent)) orphans.emplace_back(id, *e.parent);
    }
    for (const auto& [id, parent] : orphans) {
      const bool ours_holds = ours_.contains(parent);
      const SceneGraph& holder = ours_holds ? ours_ : theirs_;
      const Side holder_side = ours_holds ? Side::Ours : Side::Theirs;
      auto kept = kept_after_delete_.find(id);
      const bool covered = kept != kept_after_delete_.end() && kept->second != holder_side;
      const Entity* child = combined_index_.find(id);
      if (!moved_.contains(id) && !covered && child) {
        std::string parent_path = path_in_sides(parent, {&holder, &base_});
        std::string path = parent_path + "/" + escape_path_segment(child->name);
        conflicts_.push_back(conflict::PutInsideDeleted{std::move(path), std::move(parent_path), id, parent, ours_holds});
      }
      std::optional<EntityId> current = parent;
      while (current && !combined_index_.contains(*current)) {
        const Entity* e = holder.get(*current);
        if (!e) break;
        restored_.insert(*current);
        const Entity& back = brought.emplace_back(*e);
        combined_index_.insert(back.id, &back);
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
    index_combined();
  }

  // Step 4: loops of parents that the combination made.
  bool find_loops() {
    IdSet good, in_loop;
    std::vector<std::vector<EntityId>> loops;
    std::sort(unsettled_.begin(), unsettled_.end());
    for (const EntityId& id : unsettled_) {
      if (moved_.contains(id)) continue;
      std::vector<EntityId> passed;
      std::unordered_map<EntityId, std::size_t> at;
      EntityId current = id;
      bool clear = false;
      while (true) {
        if (good.contains(current)) {
          clear = true;
          break;
        }
        if (in_loop.contains(current) || moved_.contains(current)) break;
        if (auto seen = at.find(current); seen != at.end()) {
          std::vector<EntityId> loop(passed.begin() + static_cast<std::ptrdiff_t>(seen->second), passed.end());
          std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
          in_loop.insert(loop.begin(), loop.end());
          loops.push_back(std::move(loop));
          break;
        }
        at.emplace(current, passed.size());
        passed.push_back(current);
        const Entity* up = combined_index_.find(current);
        if (!up || !up->parent) {
          clear = true;
          break;
        }
        current = *up->parent;
      }
      if (clear) good.insert(passed.begin(), passed.end());
    }
    for (auto& loop : loops) {
      std::vector<std::string> paths;
      for (const EntityId& id : loop) paths.push_back(path_in_merge(id, base_, ours_, theirs_));
      conflicts_.push_back(conflict::MovedIntoEachOther{std::move(loop), std::move(paths)});
    }
    return !loops.empty();
  }

  // Step 5: references to what the combination lacks or only brought back.
  void note_dangling_refs() {
    std::set<std::tuple<EntityId, std::string, EntityId>> notes;
    for (const auto& [id, e] : combined_) {
      if (!restored_.empty() && restored_.contains(id)) continue;
      for (const auto& [name, value] : e.props) {
        const auto tag = value.tag();
        if (tag != PropValue::Tag::Ref && tag != PropValue::Tag::List && tag != PropValue::Tag::Map &&
            tag != PropValue::Tag::Named) {
          continue;
        }
        if (!clashed_props_.empty() && clashed_props_.contains({id, name})) continue;
        auto note = [&](const EntityId& target) {
          if (!combined_index_.contains(target) || (!restored_.empty() && restored_.contains(target))) {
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
  bool restored_refs_closed() const {
    for (const EntityId& id : restored_) {
      const Entity* e = combined_index_.find(id);
      if (!e) continue;
      for (const auto& [name, value] : e->props) {
        bool missing = false;
        value.each_ref([&](const EntityId& target) {
          if (!combined_index_.contains(target)) missing = true;
        });
        if (missing) return false;
      }
    }
    return true;
  }

  // Step 6: the order inside each parent, top level first, then parents by id.
  SceneGraph order_children() {
    std::vector<EntityId> top_group;
    std::map<EntityId, std::vector<EntityId>> groups;
    // Entities in id order mostly come in runs of one parent.
    std::vector<EntityId>* last_group = nullptr;
    const EntityId* last_parent = nullptr;
    for (const auto& [id, e] : combined_) {
      if (!e.parent) {
        top_group.push_back(id);
        continue;
      }
      if (!last_parent || *last_parent != *e.parent) {
        last_group = &groups[*e.parent];
        last_parent = &*e.parent;
      }
      last_group->push_back(id);
    }
    SceneGraph g;
    g.top = order_group(std::nullopt, top_group);
    for (auto& [parent, ids] : groups) g.child_lists.emplace(parent, order_group(parent, ids));
    g.entities = std::move(combined_);
    return g;
  }

  std::vector<EntityId> order_group(const std::optional<EntityId>& parent, const std::vector<EntityId>& ids) {
    MergedOrder merged = merge_order(ids, base_.siblings(parent), ours_.siblings(parent), theirs_.siblings(parent));
    const std::string parent_path = parent ? path_of(combined_, *parent) : "";
    if (merged.both_reordered) conflicts_.push_back(conflict::BothReordered{parent_path, parent});
    if (unique_names_) {
      std::map<std::string, std::vector<EntityId>> by_name;
      for (const EntityId& id : merged.order) {
        if (const Entity* e = combined_index_.find(id)) by_name[e->name].push_back(id);
      }
      for (auto& [name, same] : by_name) {
        if (same.size() > 1) conflicts_.push_back(conflict::SameNames{parent_path, name, std::move(same), parent});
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

  Entities combined_;
  IdIndex<const Entity> combined_index_;
  std::vector<EntityId> unsettled_;  // may need the walk for loops of parents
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
