// Reading Godot files into documents and writing them back: what comes back
// byte for byte, and what the writer makes of places that changed.
#include <gtest/gtest.h>

#include "scene/godot/read.h"
#include "scene/godot/text.h"
#include "support/godot_text.h"
#include "support/scene_text.h"

namespace tarnel::scene::godot {
namespace {

using graph::EntityId;
using graph::PropValue;
using testing::as_bytes;

Document read(std::string_view text) { return testing::godot_document(text); }

// A failed write is recorded here with its error and an empty text is returned, so the calling
// test goes on and its own comparison fails as well, instead of the program reading a value that
// is not there.
std::string written(const Document& doc) {
  auto text = doc.write();
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// The lookup goes by the full entity id, such as "root/Enemy/Hitbox". A missing id fails the test
// without stopping it, so a reference to an empty entity is still needed; it is static because a
// reference to a local one would dangle. The document passed in must outlive the result, so don't
// hand it a temporary.
const graph::Entity& entity(const Document& doc, std::string_view id) {
  const graph::Entity* e = doc.graph.get(EntityId(id));
  EXPECT_NE(e, nullptr) << id;
  static const graph::Entity kNone;
  return e ? *e : kNone;
}

TEST(GodotDocument, UnchangedFilesComeBackByteForByte) {
  // Each text has something a writer working from values alone would lose: `1.50` and the spaces
  // inside `Vector2( 1.50 , 2 )`, z standing before a, an id written as a bare number, a comment
  // after the last section, \r\n line ends, and a tag broken over two lines.
  const std::string files[] = {
      // a byte-order mark, comments, odd spacing, numbers not in Godot's form, a tail
      "\xEF\xBB\xBF[gd_scene load_steps=3  format=3 uid=\"uid://x\"]\n; a comment\n\n"
      "[ext_resource type=\"Script\" path=\"res://a.gd\" id=1]\n"
      "[sub_resource  type=\"Box\" id=\"b\"]\nsize = Vector2( 1.50 , 2 )\n\n\n"
      "[node name=\"Root\" type=\"Node2D\"]\nscript = ExtResource( 1 )\nshape=SubResource(\"b\")\n"
      "z = 1\na = 2\n\n[connection signal=\"s\" from=\".\" to=\".\" method=\"m\"]\n; trailing\n",
      // Windows line ends
      "[gd_resource type=\"Theme\" format=3]\r\n\r\n[resource]\r\ndefault_font_size = 3\r\n",
      // pairs over several lines, and values over several lines
      "[gd_scene format=3]\n\n[node name=\"R\" type=\"Node\"\n  groups=[\"a\",\n \"b\"]]\nlist = [\n1,\n2\n]\n",
  };
  // Nothing is edited between reading and writing, so a difference means that reading dropped a
  // text or that writing made one anew where the read one should have been used.
  for (const std::string& text : files) EXPECT_EQ(written(read(text)), text) << text;
}

// The file runs almost backwards: the written order is external resources, sub-resources, nodes,
// connections, then editable paths. Sub-resource 3 also moves before 2, because 2 uses it.
TEST(GodotDocument, SectionsOutOfOrderAreWrittenInTheWritersOrderWithTheirOwnText) {
  const std::string text =
      "[gd_scene format=3]\n\n[editable path=\"A\"]\n\n[connection signal=\"s\" from=\".\" to=\".\" method=\"m\"]\n"
      "; before node\n[node name=\"R\" type=\"Node\"]\n\n[node name=\"A\" parent=\".\" instance=ExtResource(\"1\")]\n"
      "\n[sub_resource type=\"S\" id=\"2\"]\nnext = SubResource( \"3\" )\n\n[sub_resource type=\"S\" id=\"3\"]\n\n"
      "[ext_resource type=\"PackedScene\" path=\"res://a.tscn\" id=\"1\"]\n";
  // The text in front of a section moves with it. `; before node` stood right under the connection
  // line with no blank line between, and so it now stands right under the `next` line of
  // sub-resource 2, which has become the section before the node. The spaces in `SubResource( "3"
  // )` stay too.
  EXPECT_EQ(written(read(text)),
            "[gd_scene format=3]\n\n[ext_resource type=\"PackedScene\" path=\"res://a.tscn\" id=\"1\"]\n\n"
            "[sub_resource type=\"S\" id=\"3\"]\n\n[sub_resource type=\"S\" id=\"2\"]\nnext = SubResource( \"3\" )\n"
            "; before node\n[node name=\"R\" type=\"Node\"]\n\n[node name=\"A\" parent=\".\" instance=ExtResource(\"1\")]\n"
            "\n[connection signal=\"s\" from=\".\" to=\".\" method=\"m\"]\n\n[editable path=\"A\"]\n");
}

TEST(GodotDocument, FirstTagAndFormat) {
  // The first tag alone decides the kind: this file has no [resource] section and is still a
  // resource.
  Document resource = read("[gd_resource type=\"Theme\" format=3]\n");
  EXPECT_FALSE(resource.is_scene);
  EXPECT_TRUE(read("[gd_scene format=4]\n").is_scene);
  // The byte-order mark stands before the first tag, so the tag must be recognised behind it, and
  // the mark must come back in front of it.
  Document bom = read("\xEF\xBB\xBF[gd_scene format=3]\n");
  EXPECT_EQ(written(bom), "\xEF\xBB\xBF[gd_scene format=3]\n");
  // A document that was never read has no kept text for its first tag, so the writer makes the
  // whole tag, with format 3 and no load_steps.
  EXPECT_EQ(written(Document(true)), "[gd_scene format=3]\n");
  EXPECT_EQ(written(Document(false)), "[gd_resource format=3]\n");
}

// The count is the number of external and sub-resources plus one. This file has one resource, so 2
// would be right and its 9 is wrong from the start.
TEST(GodotDocument, LoadStepsIsCountedAgainWhenResourcesChange) {
  Document doc = read(
      "[gd_scene load_steps=9 format=3]\n\n[ext_resource type=\"T\" path=\"res://a\" id=\"1\"]\n\n"
      "[node name=\"R\" type=\"Node\"]\n");
  // A count that was already wrong stays while the made tag is unchanged.
  EXPECT_TRUE(written(doc).starts_with("[gd_scene load_steps=9 format=3]"));
  // One external and one sub-resource plus one give 3. The made tag now differs from the one made
  // for the file as read, so the kept 9 gives way to the new count.
  graph::Entity extra(EntityId("sub:2"), "S", "sub_resource:2", std::nullopt);
  ASSERT_TRUE(doc.graph.add(extra, 1));
  EXPECT_TRUE(written(doc).starts_with("[gd_scene load_steps=3 format=3]"));
  // With both resources gone the pair is left out altogether, not written as load_steps=1.
  ASSERT_TRUE(doc.graph.remove_subtree(EntityId("sub:2")));
  ASSERT_TRUE(doc.graph.remove_subtree(EntityId("ext:T|res://a")));
  EXPECT_EQ(written(doc), "[gd_scene format=3]\n\n[node name=\"R\" type=\"Node\"]\n");
  // A file that never had load_steps does not gain one, even though its new sub-resource would
  // make the count 2.
  Document without = read("[gd_scene format=3]\n");
  ASSERT_TRUE(without.graph.add(extra));
  EXPECT_TRUE(written(without).starts_with("[gd_scene format=3]\n"));
}

TEST(GodotDocument, AChangedValueChangesOnlyItsLine) {
  const std::string text = "[gd_scene format=3]\n\n[node name=\"R\" type=\"Node2D\"]\nposition = Vector2( 1, 2 )\n"
                           "; keep\nscale = Vector2( 3, 4 )\n";
  Document doc = read(text);
  // The new value is written as its literal has it, `Vector2(5, 6)`, without the inner spaces of
  // the old line. The scale line keeps its `Vector2( 3, 4 )` and the comment stays between the
  // two, since kept text goes line by line and not for the section as a whole.
  ASSERT_TRUE(doc.graph.set_prop(EntityId("root"), "position", literal("Vector2(5, 6)")));
  EXPECT_EQ(written(doc), "[gd_scene format=3]\n\n[node name=\"R\" type=\"Node2D\"]\nposition = Vector2(5, 6)\n"
                          "; keep\nscale = Vector2( 3, 4 )\n");
}

TEST(GodotDocument, NewExternalResourcesGetMadeIds) {
  Document doc = read("[gd_scene format=3]\n\n[ext_resource type=\"T\" path=\"res://a\" id=\"1_abcde\"]\n");
  graph::Entity b(EntityId("ext:T|res://b"), "T", "ext_resource:res://b", std::nullopt);
  // The literal holds the value as the file spells it, so the quotes belong to it.
  b.props.set("@path", literal("\"res://b\""));
  ASSERT_TRUE(doc.graph.add(b, 1));
  const std::string once = written(doc);
  // Made ids must be repeatable: writing the same document twice has to give the same text, or
  // every save would change the file.
  EXPECT_EQ(once, written(doc));
  const std::size_t at = once.find("path=\"res://b\" id=\"2_");
  ASSERT_NE(at, std::string::npos) << once;
  const std::string made = once.substr(at + 19, 7);
  EXPECT_EQ(made.size(), 7u);
  for (char c : made.substr(2)) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << made;
  // Taken ids are not handed out twice: the second with a kept id gets a made one.
  doc.ext_ids[EntityId("ext:T|res://b")] = "1_abcde";
  // Both entities now claim 1_abcde. The first one written, a, keeps it, and b falls back to a
  // made id.
  const std::string twice = written(doc);
  EXPECT_NE(twice.find("path=\"res://a\" id=\"1_abcde\""), std::string::npos);
  EXPECT_NE(twice.find("path=\"res://b\" id=\"2_"), std::string::npos) << twice;
  // When a made candidate is taken, the next attempt gives another.
  doc.ext_ids[EntityId("ext:T|res://a")] = made;
  // Without a kept id, b is given a made one again. The first candidate would be the same as in
  // the first writing, but a now holds that id, so b must end up with a different one.
  doc.ext_ids.erase(EntityId("ext:T|res://b"));
  const std::string third = written(doc);
  EXPECT_NE(third.find("path=\"res://a\" id=\"" + made + "\""), std::string::npos) << third;
  EXPECT_EQ(third.find("path=\"res://b\" id=\"" + made + "\""), std::string::npos) << third;
}

TEST(GodotDocument, SubResourcesAreWrittenAfterTheOnesTheyUse) {
  // a and b use each other: no order puts each after the other, so they
  // keep the file's; c, which a uses, moves before them.
  const std::string text =
      "[gd_resource type=\"R\" format=3]\n\n[sub_resource type=\"A\" id=\"a\"]\nnext = SubResource(\"b\")\n"
      "part = SubResource(\"c\")\n\n[sub_resource type=\"B\" id=\"b\"]\nnext = SubResource(\"a\")\n\n"
      "[sub_resource type=\"C\" id=\"c\"]\n\n[resource]\nuse = SubResource(\"a\")\n";
  // Of the three uses, a to b, b to a, and a to c, only the last can be met by reordering. The
  // written order is therefore c, a, b.
  const std::string once = written(read(text));
  EXPECT_LT(once.find("id=\"c\""), once.find("id=\"a\""));
  EXPECT_LT(once.find("id=\"a\""), once.find("id=\"b\""));
  // The order must be settled after one pass: reading the result and writing it again may not move
  // anything, even with the cycle still in it.
  EXPECT_EQ(written(read(once)), once);
  const Document doc = read(text);
  const EntityId a("sub:a"), b("sub:b"), c("sub:c");
  // Simply placing what a uses before a, one after another, could put b first, as a names b before
  // c. The expected c, a, b shows that uses within a cycle don't count for the order and that its
  // members stay as given.
  EXPECT_EQ(used_first(doc.graph, {a, b, c}), (std::vector<EntityId>{c, a, b}));
  // Here c already stands before a, so nothing moves, and b stays in front of a because it was
  // given first.
  EXPECT_EQ(used_first(doc.graph, {b, c, a}), (std::vector<EntityId>{b, c, a}));
  EXPECT_EQ(used_first(doc.graph, {c, b, a}), (std::vector<EntityId>{c, b, a}));
}

// Every case breaks one rule by editing the graph directly, and the writer has to refuse the whole
// document with an exact message rather than write a file that says something else.
TEST(GodotDocument, WalkRefusals) {
  // The cases lean on these two entities: `sub:s`, a resource, and `root`, the first node.
  // Changing this text means checking all the edits.
  const std::string scene = "[gd_scene format=3]\n\n[sub_resource type=\"S\" id=\"s\"]\n\n[node name=\"R\" type=\"Node\"]\n";
  // The edits throw away the graph's own results. An edit the graph turned down would leave the
  // document writable, and the case would then fail at the ASSERT_FALSE below, so it cannot pass
  // unnoticed.
  struct Case {
    std::function<void(graph::SceneGraph&)> edit;
    std::string error;
  };
  const Case cases[] = {
      {[](auto& g) { (void)g.reparent(EntityId("sub:s"), EntityId("root")); }, "a resource inside another thing"},
      {[](auto& g) { (void)g.reparent(EntityId("root"), EntityId("sub:s")); },
       "a node inside a thing that is not a node"},
      {[](auto& g) { (void)g.add(graph::Entity(EntityId("n:1"), "Node", "X", EntityId("sub:s"))); },
       "a node inside a thing that is not a node"},
      {[](auto& g) { (void)g.rename(EntityId("root"), "a/b"); }, "a node with a name Godot does not allow"},
      {[](auto& g) { (void)g.add(graph::Entity(EntityId("n:2"), "Node", "Y", std::nullopt)); },
       "a scene with two first nodes, or a node in a resource"},
      {[](auto& g) { (void)g.add(graph::Entity(EntityId("res"), "Resource", "resource", std::nullopt)); },
       "a [resource] in a scene"},
      {[](auto& g) {
         (void)g.add(graph::Entity(EntityId("root/I"), "Sprite2D", "I", EntityId("root")));
         (void)g.set_prop(EntityId("root/I"), "@implied", PropValue::of_bool(true));
       },
       "a node that no [node] makes, with a type or lines of its own"},
      {[](auto& g) { (void)g.set_prop(EntityId("root"), "@connection:x", PropValue::text("x")); },
       "a connection that is not one"},
      {[](auto& g) {
         (void)g.set_prop(EntityId("root"), "@connection:s:m:sub:s",
                          PropValue::named("Connection", {PropValue::text("s"), PropValue::ref(EntityId("sub:s")),
                                                          PropValue::text("m"), PropValue::map({})}));
       },
       "a connection to a thing that is not a node"},
      {[](auto& g) { (void)g.set_prop(EntityId("root"), "x", PropValue::text("1")); },
       "a Godot file cannot hold a value that is not Godot's own text"},
      {[](auto& g) { (void)g.set_prop(EntityId("root"), "x", PropValue::named("Thing", {})); },
       "a Godot file cannot hold a Thing"},
      {[](auto& g) { (void)g.set_prop(EntityId("root"), "x", PropValue::named("Variant", {PropValue::ref(EntityId("root"))})); },
       "a value that points at a thing which is not a resource of the file"},
      {[](auto& g) {
         (void)g.set_prop(EntityId("sub:s"), "x",
                          PropValue::named("Variant", {PropValue::named("NodePath", {PropValue::text("."),
                                                                                      PropValue::ref(EntityId("root"))})}));
       },
       "a path to a node, outside a node's own lines"},
      {[](auto& g) {
         (void)g.set_prop(EntityId("root"), "x",
                          PropValue::named("Variant", {PropValue::named("NodePath", {PropValue::text("."),
                                                                                      PropValue::ref(EntityId("sub:s"))})}));
       },
       "a path to a thing that is not a node of the scene"},
  };
  for (const Case& c : cases) {
    // Each case gets a newly read document, since an edit left over from the case before could
    // bring about a different refusal.
    Document doc = read(scene);
    c.edit(doc.graph);
    auto text = doc.write();
    ASSERT_FALSE(text) << c.error;
    EXPECT_EQ(text.error(), SceneError::not_yet(c.error));
  }
  // This refusal needs an external resource, which the shared scene lacks. A property without a
  // leading @ is a line under the section, and an [ext_resource] has room only for its tag.
  Document with_line = read("[gd_scene format=3]\n\n[ext_resource type=\"T\" path=\"res://a\" id=\"1\"]\n");
  ASSERT_TRUE(with_line.graph.set_prop(EntityId("ext:T|res://a"), "x", literal("1")));
  EXPECT_EQ(with_line.write().error(), SceneError::not_yet("an [ext_resource] with lines under it"));
}

TEST(GodotDocument, ImpliedNodesAndEntries) {
  Document doc = read(
      "[gd_scene format=3]\n\n[ext_resource type=\"PackedScene\" path=\"res://e.tscn\" id=\"1\"]\n\n"
      "[node name=\"R\" type=\"Node\"]\n\n[node name=\"Enemy\" parent=\".\" instance=ExtResource(\"1\")]\n\n"
      "[node name=\"Hit\" type=\"Area2D\" parent=\"Enemy/Hitbox\"]\n\n"
      "[editable path=\"Enemy\"]\n\n[connection signal=\"a\" from=\".\" to=\"Enemy\" method=\"m\" flags=3]\n\n"
      "[connection signal=\"b\" from=\".\" to=\"Enemy/Hitbox:x\" method=\"n\"]\n");
  // No section makes Hitbox; it is known only from the parent path of Hit. The reader puts an
  // entity with an empty class there, marked @implied, so that Hit has a parent in the graph.
  const graph::Entity& hitbox = entity(doc, "root/Enemy/Hitbox");
  EXPECT_EQ(hitbox.class_name, "");
  EXPECT_EQ(*hitbox.props.find("@implied"), PropValue::of_bool(true));
  EXPECT_EQ(entity(doc, "root/Enemy/Hitbox/Hit").parent, EntityId("root/Enemy/Hitbox"));
  const graph::Entity& root = entity(doc, "root");
  // A connection is a property of the node it comes from, and its key is made of signal, method
  // and target: `a`, `m` and `root/Enemy`. The source is not repeated in the value, and pairs
  // beyond the usual four, here flags=3, go into the map at the end.
  const PropValue* connection = root.props.find("@connection:a:m:root/Enemy");
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(*connection, PropValue::named("Connection", {PropValue::text("a"), PropValue::ref(EntityId("root/Enemy")),
                                                         PropValue::text("m"),
                                                         PropValue::map({{"flags", literal("3")}})}));
  // A target with `:x` behind the node path is not held as a reference to an entity. The key then
  // carries `path:` and the text as written, quotes included.
  EXPECT_NE(root.props.find("@connection:b:n:path:\"Enemy/Hitbox:x\""), nullptr);
  EXPECT_EQ(*entity(doc, "root/Enemy").props.find("@editable"), PropValue::of_bool(true));
  // Connections are written before [editable] sections whatever the
  // entries say (the [editable] is listed first); among themselves in their order.
  ASSERT_EQ(doc.entries.front().second, "@editable");
  std::string text = written(doc);
  EXPECT_LT(text.find("[connection signal=\"a\""), text.find("[connection signal=\"b\""));
  EXPECT_LT(text.find("[connection signal=\"b\""), text.find("[editable"));
  // Among connections the order of the entries does count, so turning the list round swaps a and
  // b.
  std::reverse(doc.entries.begin(), doc.entries.end());
  text = written(doc);
  EXPECT_LT(text.find("[connection signal=\"b\""), text.find("[connection signal=\"a\""));
  // The implied node must not gain a [node] section of its own when it is written; the file would
  // otherwise claim to make it.
  EXPECT_EQ(text.find("name=\"Hitbox\""), std::string::npos);
  EXPECT_NE(text.find("to=\"Enemy/Hitbox:x\""), std::string::npos);
}

TEST(GodotDocument, ConsecutiveSectionsOfSomeKindsShareNoBlankLine) {
  // Only the first tag is read from a file. Everything else is added to the graph and has no kept
  // text, so the blank lines checked here are the writer's own.
  Document doc = read("[gd_scene format=3]\n");
  graph::SceneGraph& g = doc.graph;
  for (std::string path : {"res://a", "res://b"}) {
    graph::Entity e(EntityId("ext:T|" + path), "T", "ext_resource:" + path, std::nullopt);
    e.props.set("@path", literal("\"" + path + "\""));
    ASSERT_TRUE(g.add(e));
  }
  ASSERT_TRUE(g.add(graph::Entity(EntityId("sub:s"), "S", "sub_resource:s", std::nullopt)));
  graph::Entity root(EntityId("root"), "Node", "R", std::nullopt);
  for (std::string_view signal : {"a", "b"}) {
    // The reference to root is set before root is in the graph. That is enough, since the target
    // has to be found only when the document is written.
    root.props.set("@connection:" + std::string(signal) + ":m:root",
                   PropValue::named("Connection", {PropValue::text(std::string(signal)), PropValue::ref(EntityId("root")),
                                                   PropValue::text("m"), PropValue::map({})}));
  }
  // b is set before a, yet a is written first: without a line order kept from a file, the lines
  // come out by name.
  root.props.set("b", literal("2"));
  root.props.set("a", literal("1"));
  ASSERT_TRUE(g.add(root));
  // The ids are given here so that the whole text can be compared; otherwise the writer would make
  // them up.
  doc.ext_ids = {{EntityId("ext:T|res://a"), "1"}, {EntityId("ext:T|res://b"), "2"}};
  // Two external resources follow each other without a blank line, and so do two connections. A
  // change from one kind of section to another always has one.
  EXPECT_EQ(written(doc),
            "[gd_scene format=3]\n\n[ext_resource type=\"T\" path=\"res://a\" id=\"1\"]\n"
                "[ext_resource type=\"T\" path=\"res://b\" id=\"2\"]\n\n[sub_resource type=\"S\" id=\"s\"]\n\n"
                "[node name=\"R\" type=\"Node\"]\na = 1\nb = 2\n\n"
                "[connection signal=\"a\" from=\".\" to=\".\" method=\"m\"]\n"
                "[connection signal=\"b\" from=\".\" to=\".\" method=\"m\"]\n");
}

}  // namespace
}  // namespace tarnel::scene::godot
