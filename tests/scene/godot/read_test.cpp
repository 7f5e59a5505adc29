// The scene graph of a Godot file: ids that stay the same across versions,
// implied nodes, values cut into pieces, and line orders.
#include <gtest/gtest.h>

#include "scene/godot/read.h"
#include "scene/godot/text.h"
#include "support/godot_text.h"
#include "support/scene_text.h"

namespace tarnel::scene::godot {
namespace {

using graph::EntityId;
using graph::PropValue;

Document read(std::string_view text) { return testing::godot_document(text); }

// One string of id and name for each entity, in the graph's order, so that one comparison checks
// ids, names and order together.
std::vector<std::string> ids(const graph::SceneGraph& g) {
  std::vector<std::string> out;
  for (const graph::Entity* e : g.in_order()) out.push_back(e->id.str() + " " + e->name);
  return out;
}

// The form a value has once it holds a link that resolves: a Variant made of text pieces and
// references. A value without such a link is compared with literal() instead.
PropValue variant(std::vector<PropValue> pieces) { return PropValue::named("Variant", std::move(pieces)); }

TEST(GodotRead, RenumberedResourcesKeepTheirIds) {
  const Document a = read(
      "[gd_scene format=3]\n\n[ext_resource type=\"Script\" uid=\"uid://s\" path=\"res://a.gd\" id=\"1_x\"]\n"
      "[ext_resource type=\"Texture2D\" path=\"res://t.png\" id=\"2_y\"]\n\n"
      "[node name=\"R\" type=\"Node\"]\nscript = ExtResource(\"1_x\")\ntexture = ExtResource(\"2_y\")\n");
  // The same two resources as in the first file, but in the other order and with other ids, as
  // when a file is saved again.
  const Document b = read(
      "[gd_scene format=3]\n\n[ext_resource type=\"Texture2D\" path=\"res://t.png\" id=\"7\"]\n"
      "[ext_resource type=\"Script\" uid=\"uid://s\" path=\"res://a.gd\" id=\"9\"]\n\n"
      "[node name=\"R\" type=\"Node\"]\nscript = ExtResource(\"9\")\ntexture = ExtResource(\"7\")\n");
  const graph::Entity* root = a.graph.get(EntityId("root"));
  ASSERT_NE(root, nullptr);
  // A resource is known by its uid where it has one, and otherwise by its type and path. The id it
  // has in the file appears in neither form.
  EXPECT_EQ(*root->props.find("script"), variant({PropValue::ref(EntityId("ext:uid://s"))}));
  EXPECT_EQ(*root->props.find("texture"), variant({PropValue::ref(EntityId("ext:Texture2D|res://t.png"))}));
  // Whole entities are compared, so neither the file's ids nor the swapped order may leave a trace
  // in them.
  EXPECT_EQ(a.graph.entities, b.graph.entities);
}

TEST(GodotRead, ResourcesSharingUidOrPath) {
  const Document doc = read(
      "[gd_scene format=3]\n\n[ext_resource type=\"T\" uid=\"uid://u\" path=\"res://a\" id=\"1\"]\n"
      "[ext_resource type=\"T\" uid=\"uid://u\" path=\"res://b\" id=\"2\"]\n"
      "[ext_resource type=\"U\" path=\"res://a\" id=\"3\"]\n");
  EXPECT_EQ(ids(doc.graph), (std::vector<std::string>{"ext:uid://u ext_resource:res://a", "ext:#2 ext_resource:res://b",
                                                      "ext:U|res://a ext_resource:res://a#3"}));
}

TEST(GodotRead, NodesByUniqueIdElseByPath) {
  const Document doc = read(
      "[gd_scene format=3]\n\n[node name=\"R\" type=\"Node\"]\n\n[node name=\"A\" parent=\".\" unique_id=5]\n\n"
      "[node name=\"Gun\" parent=\"A\"]\n\n[node name=\"B\" parent=\".\" unique_id=5]\n\n"
      "[node name=\"C\" parent=\"B\"]\n\n[node name=\"D\" parent=\".\" unique_id=0x5]\n");
  // Gun has no unique_id and is named below its parent's, n:5/Gun. B repeats the 5 that A already
  // has, so it goes by its path, and C below it does too. The 0x5 of D gives it no id of its own
  // either.
  EXPECT_EQ(ids(doc.graph), (std::vector<std::string>{"root R", "n:5 A", "n:5/Gun Gun", "root/B B", "root/B/C C",
                                                      "root/D D"}));
}

TEST(GodotRead, ImpliedNodesStandWhereTheyAreFirstNeeded) {
  const Document doc = read(
      "[gd_scene format=3]\n\n[node name=\"R\" type=\"Node\"]\n\n[node name=\"Enemy\" parent=\".\"]\n\n"
      "[node name=\"X\" parent=\"Enemy/Hitbox/Shape\"]\n\n[node name=\"Late\" parent=\".\"]\n\n"
      "[editable path=\"Enemy/Body\"]\n");
  // X needs Hitbox and Shape, which no tag declares, so both are made ahead of it. Body is first
  // needed by the [editable] at the end of the file, yet it is listed with Enemy's other children
  // and so before Late.
  EXPECT_EQ(ids(doc.graph), (std::vector<std::string>{"root R", "root/Enemy Enemy", "root/Enemy/Hitbox Hitbox",
                                                      "root/Enemy/Hitbox/Shape Shape", "root/Enemy/Hitbox/Shape/X X",
                                                      "root/Enemy/Body Body", "root/Late Late"}));
  // An implied node has no type and carries a single mark, which is how other code can tell it
  // from a node the file declares.
  const graph::Entity& shape = *doc.graph.get(EntityId("root/Enemy/Hitbox/Shape"));
  EXPECT_EQ(shape.class_name, "");
  EXPECT_EQ(shape.props.size(), 1u);
  EXPECT_EQ(*shape.props.find("@implied"), PropValue::of_bool(true));
}

TEST(GodotRead, ValuesAreCutAtTheLinksThatResolve) {
  const Document doc = read(
      "[gd_scene format=3]\n\n[ext_resource type=\"T\" path=\"res://a\" id=\"1\"]\n"
      "[ext_resource type=\"T\" path=\"res://b\" id=\"2\"]\n\n"
      "[sub_resource type=\"S\" id=\"s\"]\npath = NodePath(\"../Other\")\n\n"
      "[node name=\"R\" type=\"Node\"]\n\n[node name=\"Other\" parent=\".\"]\n\n"
      "[node name=\"Holder\" parent=\".\" groups=[\"g\"]]\n"
      "list = [ExtResource(\"1\"), ExtResource(\"2\")]\nmissing = ExtResource(\"9\")\n"
      "target = NodePath(\"../Other:position\")\nnowhere = NodePath(\"../Gone\")\nshape = SubResource(\"s\")\n");
  const graph::Entity& holder = *doc.graph.get(EntityId("root/Holder"));
  // The list is cut into five pieces: the opening bracket, a reference, the comma with its space,
  // a reference, and the closing bracket. Put together in order they give back the line's text.
  EXPECT_EQ(*holder.props.find("list"),
            variant({PropValue::text("["), PropValue::ref(EntityId("ext:T|res://a")), PropValue::text(", "),
                     PropValue::ref(EntityId("ext:T|res://b")), PropValue::text("]")}));
  // No resource has the id 9, so the value stays plain text and is not refused.
  EXPECT_EQ(*holder.props.find("missing"), literal("ExtResource(\"9\")"));
  // A path keeps its whole text, with the :position part, beside the node it leads to. A merge can
  // then write it again when that node moves.
  EXPECT_EQ(*holder.props.find("target"),
            variant({PropValue::named("NodePath", {PropValue::text("../Other:position"), PropValue::ref(EntityId("root/Other"))})}));
  EXPECT_EQ(*holder.props.find("nowhere"), literal("NodePath(\"../Gone\")"));
  EXPECT_EQ(*holder.props.find("shape"), variant({PropValue::ref(EntityId("sub:s"))}));
  // What a node's tag says beyond its lines is held as a property too, with an @ before its name.
  EXPECT_EQ(*holder.props.find("@groups"), literal("[\"g\"]"));
  // The path stands in a sub-resource, which has no place in the tree to start from, so it stays
  // text even though the scene has a node named Other.
  EXPECT_EQ(*doc.graph.get(EntityId("sub:s"))->props.find("path"), literal("NodePath(\"../Other\")"));
}

TEST(GodotRead, LineOrderIsKeptOnlyWhereItIsNotByName) {
  const Document doc = read(
      "[gd_scene format=3]\n\n[node name=\"R\" type=\"Node\"]\na = 1\nb = 2\n\n[node name=\"S\" parent=\".\"]\nb = 2\na = 1\n");
  // The root's lines a, b are in name order, so nothing is stored for it. Only S, with b before a,
  // needs its order remembered to be written back the same.
  EXPECT_FALSE(doc.line_orders.contains(EntityId("root")));
  EXPECT_EQ(doc.line_orders.at(EntityId("root/S")), (std::vector<std::string>{"b", "a"}));
}

TEST(GodotRead, QuotedLineNamesKeepTheirQuotes) {
  const Document doc = read("[gd_resource format=3]\n\n[resource]\n\"a name\" = 1\n");
  // The quotes are part of the property's name, so a lookup without them would not find it.
  EXPECT_NE(doc.graph.get(EntityId("res"))->props.find("\"a name\""), nullptr);
}

}  // namespace
}  // namespace tarnel::scene::godot
