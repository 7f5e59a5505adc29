// The scene graph of a Unity document: components under their GameObjects,
// GameObjects under the GameObjects of their fathers, prefab instances
// where they are placed, and the stored order of the top.
#include <gtest/gtest.h>

#include "scene/unity/outline.h"
#include "support/scene_text.h"
#include "support/unity_scene.h"

namespace tarnel::scene::unity {
namespace {

using graph::EntityId;

// Reads objects into a graph. A failure is recorded with the objects' text and an empty graph is
// returned, so the comparison in the test fails too instead of reading a result that is not there.
graph::SceneGraph graph_of(std::string_view objects) {
  auto g = read_graph(testing::as_bytes(testing::unity_file(objects)));
  EXPECT_TRUE(g) << g.error() << "\n" << objects;
  return g ? std::move(*g) : graph::SceneGraph{};
}

// "id name" of each entity, depth first, children indented.
std::vector<std::string> shape(const graph::SceneGraph& g) {
  std::vector<std::string> out;
  for (const graph::Entity* e : g.in_order()) {
    std::size_t depth = 0;
    // Counts the steps up to the top. Every parent id is taken to name an entity of the same
    // graph.
    for (auto p = e->parent; p; p = g.get(*p)->parent) ++depth;
    // Two spaces per step, so a component of a GameObject that is itself inside another one is
    // indented by four.
    out.push_back(std::string(2 * depth, ' ') + e->id.str() + " " + e->name);
  }
  return out;
}

std::string game_object(int id, std::string_view name, std::string_view more) {
  return testing::unity_game_object(id, name, more);
}
// The father is the fileID of a Transform, not of a GameObject, and 0 stands for none. Without
// more, the Transform has no m_Children at all, which differs from an empty list.
std::string transform(int id, int game_object, int father, std::string_view more = "") {
  return testing::unity_transform(id, game_object, father, more);
}
std::string behaviour(int id, int game_object) { return testing::unity_behaviour(id, game_object); }

TEST(UnityOutline, ComponentsHangUnderTheirGameObjectInListedOrder) {
  const graph::SceneGraph g = graph_of(
      game_object(1, "Player", "  m_Component:\n  - component: {fileID: 3}\n  - component: {fileID: 2}\n") +
      transform(2, 1, 0) + behaviour(3, 1));
  // The order is that of m_Component, 3 before 2, although the Transform comes first in the file
  // and has the lower fileID.
  EXPECT_EQ(shape(g), (std::vector<std::string>{"1 Player", "  3 MonoBehaviour", "  2 Transform"}));
  // Links that the tree already expresses are taken out of the properties on both ends; an
  // ordinary member such as m_Enabled stays.
  EXPECT_EQ(g.get(EntityId("1"))->props.find("m_Component"), nullptr);
  EXPECT_EQ(g.get(EntityId("3"))->props.find("m_GameObject"), nullptr);
  EXPECT_NE(g.get(EntityId("3"))->props.find("m_Enabled"), nullptr);
  // Older files name entries by class number; the same graph.
  EXPECT_EQ(graph_of(game_object(1, "Player", "  m_Component:\n  - 114: {fileID: 3}\n  - 4: {fileID: 2}\n") +
                     transform(2, 1, 0) + behaviour(3, 1)),
            g);
  // With the older form the class number is checked against the object: the entry "4" points to
  // fileID 3, which is a MonoBehaviour of class 114, so the list is refused.
  auto wrong = read_graph(testing::as_bytes(testing::unity_file(
      game_object(1, "P", "  m_Component:\n  - 4: {fileID: 3}\n  - 4: {fileID: 2}\n") + transform(2, 1, 0) + behaviour(3, 1))));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "The scene cannot be read: m_Component of GameObject 1 is not a list of components in this file.");
}

// Unity opens a GameObject whose m_Component leaves out a component that
// names it: the component stands on its own, its link kept as a property.
TEST(UnityOutline, AComponentItsGameObjectDoesNotListStandsOnItsOwn) {
  const graph::SceneGraph g =
      graph_of(game_object(1, "Player", "  m_Component:\n  - component: {fileID: 2}\n") +
               transform(2, 1, 0) + behaviour(3, 1));
  // Component 3 names GameObject 1 but is missing from its list, so it stands at the top and not
  // under Player.
  EXPECT_EQ(shape(g), (std::vector<std::string>{"1 Player", "  2 Transform", "3 MonoBehaviour"}));
  // As the tree does not show this link, it has to stay as a reference to entity 1, or it would be
  // lost when the file is written.
  const graph::PropValue* link = g.get(EntityId("3"))->props.find("m_GameObject");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(*link, graph::PropValue::ref(EntityId("1")));
  // An unlisted Transform stands for itself, with the Transforms under it.
  EXPECT_EQ(shape(graph_of(game_object(1, "Player", "  m_Component: []\n") + transform(2, 1, 0) +
                           game_object(10, "Hand", "") + transform(11, 10, 2))),
            (std::vector<std::string>{"1 Player", "2 Transform", "  10 Hand", "    11 Transform"}));
}

TEST(UnityOutline, ChildrenByTheirFathersListOrElseByFileId) {
  const std::string objects = game_object(1, "Root", "") + transform(2, 1, 0) + game_object(10, "B", "") +
                              transform(11, 10, 2) + game_object(20, "A", "") + transform(21, 20, 2);
  // Without m_Children the order is by fileID, so B (10) comes before A (20) whatever their names.
  // A GameObject goes under the GameObject of its father's Transform: 11 names Transform 2, which
  // belongs to 1, so 10 stands under 1.
  EXPECT_EQ(shape(graph_of(objects)), (std::vector<std::string>{"1 Root", "  2 Transform", "  10 B", "    11 Transform",
                                                                "  20 A", "    21 Transform"}));
  const std::string listed = game_object(1, "Root", "") +
                             transform(2, 1, 0, "  m_Children:\n  - {fileID: 21}\n  - {fileID: 11}\n") +
                             game_object(10, "B", "") + transform(11, 10, 2) + game_object(20, "A", "") + transform(21, 20, 2);
  const graph::SceneGraph g = graph_of(listed);
  // The list names Transforms 21 and 11, and each stands for its GameObject, which gives 20 before
  // 10. The component 2 comes ahead of both.
  EXPECT_EQ(g.children(EntityId("1")), (std::vector<EntityId>{EntityId("2"), EntityId("20"), EntityId("10")}));
  // The list and the father links are now told by the tree, so neither is kept as a property.
  EXPECT_EQ(g.get(EntityId("2"))->props.find("m_Children"), nullptr);
  EXPECT_EQ(g.get(EntityId("11"))->props.find("m_Father"), nullptr);
}

TEST(UnityOutline, PrefabInstancesAndStrippedTransforms) {
  // Two modifications set m_Name, for targets 9 and 8. The entity must be called Enemy, the name
  // given for target 8, and not Zed, which comes first in the list.
  const std::string instance =
      "--- !u!1001 &50\nPrefabInstance:\n  m_Modification:\n    m_TransformParent: {fileID: 2}\n    m_Modifications:\n"
      "    - target: {fileID: 9, guid: g, type: 3}\n      propertyPath: m_Name\n      value: Zed\n      objectReference: {fileID: 0}\n"
      "    - target: {fileID: 8, guid: g, type: 3}\n      propertyPath: m_Name\n      value: Enemy\n      objectReference: {fileID: 0}\n";
  const std::string stripped =
      "--- !u!4 &51 stripped\nTransform:\n  m_PrefabInstance: {fileID: 50}\n";
  // Transform 2 lists the stripped Transform 51, which belongs to the instance 50 and has no
  // m_GameObject link.
  const graph::SceneGraph g = graph_of(game_object(1, "Root", "") + transform(2, 1, 0, "  m_Children:\n  - {fileID: 51}\n") +
                                       instance + stripped);
  // With no GameObject to stand for it, the stripped Transform appears itself, under its class
  // name. The instance goes under GameObject 1, because its m_TransformParent is that one's
  // Transform.
  EXPECT_EQ(shape(g), (std::vector<std::string>{"1 Root", "  2 Transform", "  51 Transform", "  50 Enemy"}));
  const graph::SceneGraph top = graph_of(
      "--- !u!1001 &50\nPrefabInstance:\n  m_Modification:\n    m_TransformParent: {fileID: 0}\n    m_Modifications: []\n");
  // A parent of 0 puts the instance at the top, and without a modification of m_Name its class
  // name serves as its name.
  EXPECT_EQ(shape(top), (std::vector<std::string>{"50 PrefabInstance"}));
}

TEST(UnityOutline, TheStoredOrderOfTheTop) {
  // Object 7 is no part of the hierarchy, so it shows where entities go that m_Roots cannot list.
  const std::string objects = "--- !u!29 &7\nOcclusionCullingSettings:\n  a: 1\n" + game_object(10, "First", "") +
                              transform(11, 10, 0) + game_object(20, "Second", "") + transform(21, 20, 0);
  const std::string roots = "--- !u!1660057539 &9\nSceneRoots:\n  m_Roots:\n  - {fileID: 21}\n  - {fileID: 11}\n";
  const graph::SceneGraph g = graph_of(objects + roots);
  // Objects that are not roots come first, by fileID: 7, then 9. After them come the GameObjects
  // in the order of m_Roots, where 21 stands for 20 and 11 for 10.
  EXPECT_EQ(g.top, (std::vector<EntityId>{EntityId("7"), EntityId("9"), EntityId("20"), EntityId("10")}));
  // The list is fully told by the order of the top, so it is no property any more.
  EXPECT_EQ(g.get(EntityId("9"))->props.find("m_Roots"), nullptr);
  // A list that misses a root is not the order: fileIDs, and m_Roots stays.
  const graph::SceneGraph partial = graph_of(objects + "--- !u!1660057539 &9\nSceneRoots:\n  m_Roots:\n  - {fileID: 21}\n");
  // The partial list leaves out Transform 11, so the roots fall back to 10 before 20. The list is
  // then kept as a property, since the order no longer expresses it.
  EXPECT_EQ(partial.top, (std::vector<EntityId>{EntityId("7"), EntityId("9"), EntityId("10"), EntityId("20")}));
  EXPECT_NE(partial.get(EntityId("9"))->props.find("m_Roots"), nullptr);
}

TEST(UnityOutline, NamesAreTheTextsTheyStandFor) {
  // The second name holds a backslash and a t in the file, not a tab; the doubled backslash is C++
  // spelling.
  const graph::SceneGraph g = graph_of(game_object(1, "'Bob''s'", "") + game_object(2, "\"A\\tB\"", ""));
  // Names are shown decoded: the doubled quote inside single quotes becomes one, and the escape
  // inside double quotes becomes a real tab.
  EXPECT_EQ(g.get(EntityId("1"))->name, "Bob's");
  EXPECT_EQ(g.get(EntityId("2"))->name, "A\tB");
}

}  // namespace
}  // namespace tarnel::scene::unity
