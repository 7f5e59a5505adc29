// Taking a merged graph into a Godot document and settling it.
#include <gtest/gtest.h>

#include <array>

#include "scene/godot/read.h"
#include "scene/godot/text.h"
#include "support/godot_text.h"
#include "support/scene_text.h"

namespace tarnel::scene::godot {
namespace {

using graph::EntityId;
using graph::PropValue;

Document read(std::string_view text) { return testing::godot_document(text); }

const std::string kText =
    "[gd_scene load_steps=2 format=3]\n\n[sub_resource type=\"S\" id=\"s\"]\npath = NodePath(\"../Old\")\n\n"
    "[node name=\"R\" type=\"Node\"]\n\n;  old\n[node name=\"Old\" parent=\".\" unique_id=7]\nz = 1\na = 2\n\n"
    "[node name=\"H\" parent=\".\"]\nto_old = NodePath(\"../Old\")\nlong_way = NodePath(\"./../Old\")\n";

// The same scene with another text before the node, as an older version.
std::string replaced_old_lead() { return testing::replaced(kText, ";  old", "; older"); }

TEST(GodotApply, TheOwnGraphChangesNothing) {
  Document doc = read(kText);
  const Spellings spellings = doc.spellings;
  doc.apply(doc.graph, {});
  EXPECT_EQ(doc.spellings, spellings);
  EXPECT_EQ(*doc.write(), kText);
}

TEST(GodotApply, KeptTextsFollowTheEntities) {
  Document doc = read("\xEF\xBB\xBF" + kText);
  graph::SceneGraph without = doc.graph;
  ASSERT_TRUE(without.remove_subtree(EntityId("n:7")));
  doc.apply(without, {});
  for (const auto& [spot, spelling] : doc.spellings) EXPECT_NE(spot.id, EntityId("n:7"));
  EXPECT_FALSE(doc.line_orders.contains(EntityId("n:7")));
  EXPECT_TRUE(doc.spellings.contains(Spot::head()));

  // A node the document lacks takes its texts from the first source that has it.
  const Document other = read(kText);
  Document older = read(replaced_old_lead());
  doc.apply(other.graph, std::array<const Document*, 2>{&other, &older});
  EXPECT_EQ(doc.line_orders.at(EntityId("n:7")), (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(doc.spellings.at(Spot::tag(EntityId("n:7"))).lead, std::optional<std::string>("\n\n;  old\n"));
}

TEST(GodotApply, SettlingOrdersTheTopAndRewritesPathsThatNoLongerLead) {
  Document doc = read(
      "[gd_resource format=3]\n\n[sub_resource type=\"A\" id=\"a\"]\n\n[sub_resource type=\"B\" id=\"b\"]\n"
      "use = SubResource(\"a\")\n\n[resource]\n");
  ASSERT_TRUE(doc.graph.place(EntityId("sub:b"), 0));
  doc.settle();
  EXPECT_EQ(doc.graph.top, (std::vector<EntityId>{EntityId("sub:a"), EntityId("sub:b"), EntityId("res")}));

  Document scene = read(kText);
  ASSERT_TRUE(scene.graph.rename(EntityId("n:7"), "New"));
  scene.settle();
  const graph::Entity& h = *scene.graph.get(EntityId("root/H"));
  auto path_text = [](const PropValue* v) { return *v->if_named()->values[0].if_named()->values[0].if_text(); };
  EXPECT_EQ(path_text(h.props.find("to_old")), "../New");
  EXPECT_EQ(path_text(h.props.find("long_way")), "../New");
  // A path that still leads to its node is left alone, however written.
  Document again = read(kText);
  again.settle();
  EXPECT_EQ(path_text(again.graph.get(EntityId("root/H"))->props.find("long_way")), "./../Old");
  // A sub-resource has no node path: its text is never a followed path.
  EXPECT_EQ(*scene.graph.get(EntityId("sub:s"))->props.find("path"), literal("NodePath(\"../Old\")"));
}

}  // namespace
}  // namespace tarnel::scene::godot
