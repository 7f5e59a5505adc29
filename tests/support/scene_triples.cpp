/*
 * Runs a triple of files through scene::merge_file with the sides in both orders and holds the
 * result against a separate computation of the three-way rule. Inputs and merged bytes are read
 * into graphs, and a checker compares the four graphs id by id, then child list by child list,
 * gathering breaches as text. Empty text means the rule held. Failures are recorded with gtest
 * without throwing, so one bad order does not hide the other.
 */
#include "support/scene_triples.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <unordered_map>

#include "scene/entry.h"

namespace tarnel::testing {

namespace {

using scene::graph::Entity;
using scene::graph::EntityId;
using scene::graph::PropValue;
using scene::graph::SceneGraph;

// The three-way choice where absent counts as a value; nothing where both
// sides changed it differently.
template <typename T>
std::optional<T> chosen(const T& base, const T& ours, const T& theirs) {
  // With base 1, ours 1 and theirs 2 the next test gives 2; with 1, 2 and 3 both tests fail and
  // the result is empty. Callers pass optionals as T, so an empty outer optional means a clash
  // while an engaged one holding an empty optional means "absent" was chosen.
  if (ours == theirs || base == theirs) return ours;
  if (base == ours) return theirs;
  return std::nullopt;
}

template <typename T>
std::optional<T> field(const Entity* e, T Entity::*member) {
  return e ? std::optional<T>(e->*member) : std::nullopt;
}

std::optional<PropValue> prop(const Entity* e, const std::string& name) {
  // A missing entity and a missing property both come out as absent, so removing a property
  // compares like any other change.
  const PropValue* v = e ? e->props.find(name) : nullptr;
  return v ? std::optional<PropValue>(*v) : std::nullopt;
}

// Keeps references to the four graphs, which must outlive it. Text and count build up across
// checks, so one object serves one run.
class Breaches {
 public:
  Breaches(const SceneGraph& b, const SceneGraph& o, const SceneGraph& t, const SceneGraph& m)
      : b_(b), o_(o), t_(t), m_(m) {}

  std::string run() {
    // The union takes in ids found only in the merged graph, so an entity that no version asked
    // for is caught too. The set also makes the report order stable.
    std::set<EntityId> ids;
    for (const SceneGraph* g : {&b_, &o_, &t_, &m_}) {
      for (const auto& [id, e] : g->entities) ids.insert(id);
    }
    for (const EntityId& id : ids) check_entity(id);
    check_order(std::nullopt);
    for (const auto& [parent, kids] : m_.child_lists) check_order(parent);
    return out_.str();
  }

 private:
  void breach(const EntityId& id, const std::string& what) {
    // Only the first twelve breaches are written, which keeps a badly broken merge readable; the
    // text still cannot be empty once there was one.
    if (count_++ < 12) out_ << id << ": " << what << "\n";
  }

  void check_entity(const EntityId& id) {
    const Entity *b = b_.get(id), *o = o_.get(id), *t = t_.get(id), *m = m_.get(id);
    // Held by both sides means it stays, by neither means it goes. Held by one side, it stays if
    // the base lacks it (an addition) and goes if the base has it unchanged (a deletion).
    bool present = o && t;
    if (!present && (o || t)) {
      const Entity& kept = o ? *o : *t;
      if (b && !(*b == kept)) return;  // deleted on one side, changed on the other: a clash
      present = !b;
    }
    // Past this point the merged graph agrees on presence, so a null m means rightly gone and
    // there are no fields to compare.
    if (present != (m != nullptr)) return breach(id, present ? "missing" : "should be gone");
    if (!m) return;
    // Only an entity added by one side gets here, so there is nothing to combine and it must equal
    // that side's whole entity.
    if (!o || !t) {
      if (!(*m == *(o ? o : t))) breach(id, "differs from the side that added or kept it");
      return;
    }
    auto check = [&](const char* what, const auto& bv, const auto& ov, const auto& tv, const auto& mv) {
      auto want = chosen(bv, ov, tv);
      if (want && !(*want == mv)) breach(id, what);
    };
    // The base may still be null here, when both sides added the same id; its fields then count as
    // absent, and differing additions are left unchecked as clashes.
    check("class", field(b, &Entity::class_name), field(o, &Entity::class_name), field(t, &Entity::class_name),
          field(m, &Entity::class_name));
    check("name", field(b, &Entity::name), field(o, &Entity::name), field(t, &Entity::name), field(m, &Entity::name));
    check("parent", field(b, &Entity::parent), field(o, &Entity::parent), field(t, &Entity::parent),
          field(m, &Entity::parent));
    // Names come from all four versions, so a property the merge dropped or made up is compared as
    // well.
    std::set<std::string> names;
    for (const Entity* e : {b, o, t, m}) {
      if (e) {
        for (const auto& [name, value] : e->props) names.insert(name);
      }
    }
    for (const std::string& name : names) {
      check(("property " + name).c_str(), prop(b, name), prop(o, name), prop(t, name), prop(m, name));
    }
  }

  // Two things that both sides hold in one order under the parent stay so.
  void check_order(const std::optional<EntityId>& parent) {
    // A parent that one side lacks has no order that both sides agree on. No parent stands for the
    // top-level list, which is always compared.
    const bool in_both = !parent || (o_.contains(*parent) && t_.contains(*parent));
    if (!in_both) return;
    auto places = [](const std::vector<EntityId>& list) {
      std::unordered_map<EntityId, std::size_t> out;
      for (std::size_t i = 0; i < list.size(); ++i) out.emplace(list[i], i);
      return out;
    };
    const auto in_o = places(o_.siblings(parent)), in_t = places(t_.siblings(parent));
    const std::vector<EntityId>& merged = m_.siblings(parent);
    for (std::size_t i = 0; i < merged.size(); ++i) {
      auto oi = in_o.find(merged[i]), ti = in_t.find(merged[i]);
      if (oi == in_o.end() || ti == in_t.end()) continue;
      for (std::size_t j = i + 1; j < merged.size(); ++j) {
        auto oj = in_o.find(merged[j]), tj = in_t.find(merged[j]);
        if (oj == in_o.end() || tj == in_t.end()) continue;
        // For ours [a, b], theirs [a, c, b] and merged [b, a], a has place 0 on both sides against
        // 1 and 2 for b, so a is reported. Where the sides disagree about a pair, either order
        // passes.
        if (oj->second < oi->second && tj->second < ti->second) {
          breach(merged[j], "comes after " + merged[i].str() + ", which both sides put after it");
        }
      }
    }
  }

  const SceneGraph &b_, &o_, &t_, &m_;
  std::ostringstream out_;
  std::size_t count_ = 0;
};

std::optional<SceneGraph> graph_of(std::uint8_t kind, const platform::Bytes& bytes, const char* which) {
  auto g = scene::read_graph(kind, bytes);
  if (!g) {
    ADD_FAILURE() << which << " does not read: " << g.error();
    return std::nullopt;
  }
  return std::move(*g);
}

std::string clash_lines(const scene::graph::SceneMerge& m) {
  std::string out;
  // The clashes are dereferenced unchecked, so call this only for a merge that gave no merged
  // file.
  for (const auto& c : *m.clashes()) out += scene::graph::text_of(c) + "\n";
  return out;
}

}  // namespace

std::string three_way_breaches(const SceneGraph& base, const SceneGraph& ours, const SceneGraph& theirs,
                               const SceneGraph& merged) {
  return Breaches(base, ours, theirs, merged).run();
}

std::optional<platform::Bytes> expect_three_way_merge(std::uint8_t kind, const SceneTriple& triple, bool ids_stable) {
  SCOPED_TRACE(triple.what);
  auto b = graph_of(kind, triple.base, "base");
  auto o = graph_of(kind, triple.ours, "ours");
  auto t = graph_of(kind, triple.theirs, "theirs");
  if (!b || !o || !t) return std::nullopt;
  std::optional<platform::Bytes> out;
  for (bool swapped : {false, true}) {
    const platform::Bytes& first = swapped ? triple.theirs : triple.ours;
    const platform::Bytes& second = swapped ? triple.ours : triple.theirs;
    const char* order = swapped ? "sides swapped: " : "";
    auto m = scene::merge_file(kind, triple.base, first, second);
    if (!m) {
      ADD_FAILURE() << order << m.error();
      continue;
    }
    if (!m->merged()) {
      ADD_FAILURE() << order << clash_lines(*m);
      continue;
    }
    auto g = graph_of(kind, *m->merged(), "the merged file");
    if (!g) continue;
    if (ids_stable) {
      EXPECT_EQ(three_way_breaches(*b, swapped ? *t : *o, swapped ? *o : *t, *g), "") << order;
    }
    if (!swapped) out = *m->merged();
  }
  // Passing the base as ours leaves theirs as the only change; comparing bytes also catches
  // changes in layout that equal graphs would not show.
  for (const platform::Bytes* side : {&triple.ours, &triple.theirs}) {
    auto m = scene::merge_file(kind, triple.base, triple.base, *side);
    EXPECT_TRUE(m && m->merged() && *m->merged() == *side) << "ours kept the base: theirs' bytes come back";
  }
  return out;
}

}  // namespace tarnel::testing
