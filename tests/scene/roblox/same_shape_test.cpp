// The scene shape check: two graphs are the same scene when things at the
// same depth-first place agree, whatever their ids.
#include "scene/roblox/same_shape.h"

#include <gtest/gtest.h>

#include "support/scene_builders.h"

namespace tarnel::scene::roblox {
namespace {

using graph::EntityId;
using graph::PropValue;
using graph::SceneGraph;
using namespace graph::testing;

PropValue ref_to(std::string_view id) { return PropValue::ref(EntityId(id)); }

// Root holds A and B; A holds C; B points at C, C at Root through a Named.
SceneGraph scene(std::string_view prefix, bool swap = false) {
  const std::string p(prefix);
  std::vector<E> list = {
      E(p + "root", std::nullopt, "Root"),
      E(p + "a", p + "root", "A", {{"size", PropValue::of_f32(1.5f)}}),
      E(p + "b", p + "root", "B", {{"target", ref_to(p + "c")}}),
      E(p + "c", p + "a", "C", {{"link", PropValue::named("Holder", {PropValue::text("x"), ref_to(p + "root")})}}),
  };
  if (swap) std::swap(list[1], list[2]);
  std::vector<graph::Entity> entities;
  for (const E& e : list) entities.push_back(entity_of(e));
  return *SceneGraph::build(std::move(entities));
}

TEST(SameShape, IdsPlayNoPart) {
  EXPECT_TRUE(same_shape(SceneGraph{}, SceneGraph{}));
  EXPECT_TRUE(same_shape(scene("x"), scene("x")));
  // Every id replaced consistently, references inside Named values included.
  EXPECT_TRUE(same_shape(scene("x"), scene("other-")));
}

TEST(SameShape, EveryDifferenceOfPlaceOrContentCounts) {
  const SceneGraph want = scene("x");
  auto changed = [&](auto edit) {
    SceneGraph g = scene("y");
    edit(g);
    return g;
  };
  struct Case {
    const char* what;
    SceneGraph graph;
  };
  const Case cases[] = {
      {"two siblings swapped", scene("y", true)},
      {"a class", changed([](SceneGraph& g) { ASSERT_TRUE(g.set_class(EntityId("ya"), "Part")); })},
      {"a name", changed([](SceneGraph& g) { ASSERT_TRUE(g.rename(EntityId("ya"), "A2")); })},
      {"a parent", changed([](SceneGraph& g) { ASSERT_TRUE(g.reparent(EntityId("yc"), EntityId("yroot"), 0)); })},
      {"an extra property",
       changed([](SceneGraph& g) { ASSERT_TRUE(g.set_prop(EntityId("ya"), "extra", PropValue::of_bool(true))); })},
      {"a float by its bits",
       changed([](SceneGraph& g) { ASSERT_TRUE(g.set_prop(EntityId("ya"), "size", PropValue::of_f64(1.5))); })},
      {"a reference to another place",
       changed([](SceneGraph& g) { ASSERT_TRUE(g.set_prop(EntityId("yb"), "target", ref_to("ya"))); })},
      {"a reference inside a Named value",
       changed([](SceneGraph& g) {
         ASSERT_TRUE(g.set_prop(EntityId("yc"), "link", PropValue::named("Holder", {PropValue::text("x"), ref_to("ya")})));
       })},
      {"a thing fewer", changed([](SceneGraph& g) { ASSERT_TRUE(g.remove_subtree(EntityId("yc"))); })},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(same_shape(want, c.graph)) << c.what;
    EXPECT_FALSE(same_shape(c.graph, want)) << c.what;
  }
}

TEST(SameShape, DanglingReferencesNeverCorrespond) {
  // The same dangling id on both sides still names no place.
  const SceneGraph a = graph_of({E("p", std::nullopt, "P", {{"to", ref_to("gone")}})});
  const SceneGraph b = graph_of({E("q", std::nullopt, "P", {{"to", ref_to("gone")}})});
  EXPECT_FALSE(same_shape(a, b));
  EXPECT_FALSE(same_shape(a, a));
}

}  // namespace
}  // namespace tarnel::scene::roblox
