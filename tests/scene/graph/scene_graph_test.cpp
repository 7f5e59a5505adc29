/*
 * Exercises building, reading and editing a SceneGraph on small hand-made graphs, with ids short
 * enough that a whole order can be compared as one string. ent() makes an entity, built() turns a
 * list into a graph, and sample() gives the five-entity graph that several tests start from. Edits
 * report success or a GraphError, and tests call is_forest() afterwards to see that entities, top
 * and child_lists still agree. The last test breaks that agreement by hand, once per shape.
 */
#include "scene/graph/scene_graph.h"

#include <gtest/gtest.h>

namespace tarnel::scene::graph {
namespace {

// Without a name the entity takes its id as its name. That is why a path such as "A/B/C", which is
// matched against names, finds the entities of sample().
Entity ent(std::string_view id, std::optional<std::string_view> parent = std::nullopt, std::string_view name = "") {
  return Entity(EntityId(id), "Thing", name.empty() ? id : name,
                parent ? std::optional<EntityId>(EntityId(*parent)) : std::nullopt);
}

std::vector<std::string> ids(const std::vector<EntityId>& list) {
  std::vector<std::string> out;
  for (const auto& id : list) out.push_back(id.str());
  return out;
}

// Joins the ids in walk order without separators, which stays unambiguous while each id is a
// single letter.
std::string walk(const SceneGraph& g) {
  std::string out;
  for (const Entity* e : g.in_order()) out += e->id.str();
  return out;
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed build is recorded and
// an empty graph returned. The error is read only when the expectation fails, as the streamed part
// is not evaluated otherwise.
SceneGraph built(std::vector<Entity> list) {
  auto g = SceneGraph::build(std::move(list));
  EXPECT_TRUE(g.has_value()) << g.error();
  return g ? *g : SceneGraph{};
}

// A holds B then D; B holds C; E at the top after A.
SceneGraph sample() { return built({ent("A"), ent("B", "A"), ent("C", "B"), ent("D", "A"), ent("E")}); }

// A parent can only be judged missing once the whole list has been taken in; here the child is met
// first.
TEST(SceneGraphBuild, ChildMayComeBeforeItsParent) {
  SceneGraph g = built({ent("C", "P"), ent("P")});
  EXPECT_EQ(ids(g.top), std::vector<std::string>{"P"});
  EXPECT_EQ(ids(g.children(EntityId("P"))), std::vector<std::string>{"C"});
  EXPECT_TRUE(g.is_forest());
}

// Which error wins is fixed. The first row has both a missing parent and a repeated id, and the
// repeat is reported. A cycle names the smallest id that cannot be reached from the top, which
// need not be in the loop: "0" merely hangs below A but sorts before it.
TEST(SceneGraphBuild, RefusesWhatIsNoForest) {
  struct Case {
    const char* what;
    std::vector<Entity> list;
    GraphError error;
  };
  const Case cases[] = {
      {"duplicate before missing parent", {ent("A", "X"), ent("A")}, GraphError::duplicate_id(EntityId("A"))},
      {"missing parent", {ent("C", "X")}, GraphError::missing_parent(EntityId("C"), EntityId("X"))},
      {"two in a loop", {ent("A", "B"), ent("B", "A")}, GraphError::cycle(EntityId("A"))},
      {"below a loop, smallest unreached", {ent("A", "B"), ent("B", "A"), ent("0", "A")}, GraphError::cycle(EntityId("0"))},
      {"inside itself", {ent("S", "S")}, GraphError::cycle(EntityId("S"))},
  };
  for (const Case& c : cases) {
    auto g = SceneGraph::build(c.list);
    ASSERT_FALSE(g.has_value()) << c.what;
    EXPECT_EQ(g.error(), c.error) << c.what;
  }
  EXPECT_EQ(SceneGraph::build({ent("C", "X")}).error().to_string(), "C is inside X, which is not in the scene.");
}

TEST(SceneGraphRead, WalksAndFinds) {
  SceneGraph g = sample();
  // Parent first, then each child with all below it; going level by level would give AEBDC.
  EXPECT_EQ(walk(g), "ABCDE");
  EXPECT_EQ(walk(SceneGraph{}), "");
  EXPECT_EQ(g.find("A/B/C"), EntityId("C"));
  // An empty path, or an empty part anywhere in one, matches nothing.
  EXPECT_FALSE(g.find(""));
  EXPECT_FALSE(g.find("A//B"));
  EXPECT_FALSE(g.find("A/"));
  EXPECT_TRUE(g.children(EntityId("nope")).empty());
  EXPECT_EQ(ids(g.siblings(std::nullopt)), (std::vector<std::string>{"A", "E"}));

  // Two top-level entities named a: only the first is searched.
  SceneGraph twins = built({ent("1", {}, "a"), ent("2", {}, "a"), ent("3", "2", "b")});
  // The part "a" settles on entity 1, which has no children. The search does not go back to try
  // entity 2, although that one holds a "b".
  EXPECT_FALSE(twins.find("a/b"));
  EXPECT_EQ(twins.find("a"), EntityId("1"));

  SceneGraph slash = built({ent("1", {}, "Cam/Main")});
  // A slash always separates parts, so one inside a name has to be written as %2F in the path.
  EXPECT_FALSE(slash.find("Cam/Main"));
  EXPECT_EQ(slash.find("Cam%2FMain"), EntityId("1"));
}

TEST(SceneGraphEdit, AddAndPlace) {
  SceneGraph g = sample();
  ASSERT_TRUE(g.add(ent("F", "A"), 0));
  // A position past the end means last: B D becomes F B D, then F B D G.
  ASSERT_TRUE(g.add(ent("G", "A"), 99));
  EXPECT_EQ(ids(g.children(EntityId("A"))), (std::vector<std::string>{"F", "B", "D", "G"}));
  EXPECT_EQ(g.add(ent("B")).error(), GraphError::duplicate_id(EntityId("B")));
  EXPECT_EQ(g.add(ent("H", "Q")).error(), GraphError::missing_parent(EntityId("H"), EntityId("Q")));
  // G goes to the front, giving G F B D, then F goes past the end, giving G B D F.
  ASSERT_TRUE(g.place(EntityId("G"), 0));
  ASSERT_TRUE(g.place(EntityId("F"), 10));
  EXPECT_EQ(ids(g.children(EntityId("A"))), (std::vector<std::string>{"G", "B", "D", "F"}));
  EXPECT_EQ(g.place(EntityId("Q"), 0).error(), GraphError::unknown_id(EntityId("Q")));
  EXPECT_TRUE(g.is_forest());
}

TEST(SceneGraphEdit, ReparentRefusesLoopsAndLeavesTheGraphAlone) {
  SceneGraph g = sample();
  const SceneGraph before = g;
  EXPECT_EQ(g.reparent(EntityId("A"), EntityId("A")).error(), GraphError::cycle(EntityId("A")));
  // C lies below A by way of B, so this move would close a loop.
  EXPECT_EQ(g.reparent(EntityId("A"), EntityId("C")).error(), GraphError::cycle(EntityId("A")));
  EXPECT_EQ(g.reparent(EntityId("A"), EntityId("Q")).error(), GraphError::unknown_id(EntityId("Q")));
  // Compares the whole graph, so a refused move may not leave even part of its work behind.
  EXPECT_EQ(g, before);
  ASSERT_TRUE(g.reparent(EntityId("B"), std::nullopt, 0));
  EXPECT_EQ(ids(g.top), (std::vector<std::string>{"B", "A", "E"}));
  EXPECT_FALSE(g.get(EntityId("B"))->parent);
  // B has already left, so D is A's last child and A's list must go with it; is_forest() refuses
  // an empty list.
  ASSERT_TRUE(g.reparent(EntityId("D"), EntityId("E")));
  EXPECT_FALSE(g.child_lists.contains(EntityId("A")));  // emptied lists go
  EXPECT_TRUE(g.is_forest());
}

TEST(SceneGraphEdit, RemoveSubtreeAndProps) {
  SceneGraph g = sample();
  // E lies outside the subtree about to be removed and refers into it. The removal leaves that ref
  // in place, so the graph is still a forest while all_refs_closed() is false until the property
  // goes.
  ASSERT_TRUE(g.set_prop(EntityId("E"), "to", PropValue::ref(EntityId("C"))));
  auto removed = g.remove_subtree(EntityId("A"));
  ASSERT_TRUE(removed);
  std::string order;
  for (const Entity& e : *removed) order += e.id.str();
  EXPECT_EQ(order, "ABCD");
  EXPECT_TRUE(g.child_lists.empty());
  EXPECT_EQ(ids(g.top), std::vector<std::string>{"E"});
  EXPECT_TRUE(g.is_forest());
  EXPECT_FALSE(g.all_refs_closed());
  EXPECT_EQ(*g.remove_prop(EntityId("E"), "to"), PropValue::ref(EntityId("C")));
  // Removing a property that is not there succeeds with no value; only an unknown entity is an
  // error. The star unwraps the result, leaving the optional old value.
  EXPECT_EQ(*g.remove_prop(EntityId("E"), "to"), std::nullopt);
  EXPECT_EQ(g.remove_prop(EntityId("A"), "to").error(), GraphError::unknown_id(EntityId("A")));
  EXPECT_TRUE(g.all_refs_closed());
  ASSERT_TRUE(g.rename(EntityId("E"), "Renamed"));
  ASSERT_TRUE(g.set_class(EntityId("E"), "Light"));
  EXPECT_EQ(g.get(EntityId("E"))->name, "Renamed");
  EXPECT_EQ(g.get(EntityId("E"))->class_name, "Light");
}

TEST(SceneGraphIsForest, FalseForEveryBrokenShape) {
  const SceneGraph good = sample();
  ASSERT_TRUE(good.is_forest());
  SceneGraph empty_list = good;
  empty_list.child_lists[EntityId("E")] = {};
  SceneGraph missing_key = good;
  missing_key.child_lists[EntityId("Z")] = {EntityId("E")};
  SceneGraph twice = good;
  // C is now listed under both B and E.
  twice.child_lists[EntityId("E")] = {EntityId("C")};
  SceneGraph wrong_parent = good;
  // B's list still holds C, but C itself names A.
  wrong_parent.entities[EntityId("C")].parent = EntityId("A");
  SceneGraph unlisted = good;
  unlisted.top.pop_back();
  // One entity listed twice where another is missing: as many places as
  // entities, yet no forest.
  SceneGraph repeated_child = good;
  // Leaves A, B, D and E as entities and A, E, D, D as places, four of each. Counting alone would
  // pass this, though B is listed nowhere.
  repeated_child.child_lists[EntityId("A")] = {EntityId("D"), EntityId("D")};
  repeated_child.child_lists.erase(EntityId("B"));
  repeated_child.entities.erase(EntityId("C"));
  SceneGraph repeated_top = good;
  repeated_top.top = {EntityId("A"), EntityId("A")};
  repeated_top.entities.erase(EntityId("E"));
  for (const SceneGraph* g :
       {&empty_list, &missing_key, &twice, &wrong_parent, &unlisted, &repeated_child, &repeated_top}) {
    EXPECT_FALSE(g->is_forest());
  }
}

}  // namespace
}  // namespace tarnel::scene::graph
