// Three-way merges of small Unity scenes: heads, object order, bodies
// rebuilt from the combined scene, and the check that reads them back.
#include <gtest/gtest.h>

#include "scene/unity/emit.h"
#include "scene/unity/merge.h"
#include "support/scene_text.h"
#include "support/unity_scene.h"

namespace tarnel::scene::unity {
namespace {

using graph::EntityId;
using graph::PropValue;
using testing::as_bytes;
using testing::replaced;
using testing::unity_behaviour;
using testing::unity_file;
using testing::unity_game_object;
using testing::unity_transform;

// One GameObject with a Transform and a MonoBehaviour, which the tests below edit by replacing
// text, so a change of its wording or indent here can break their searches. The map m_Data gives
// members with a path of two steps, such as m_Data.speed. The label with its doubled quote must
// come back as written, because the tests compare whole files.
const std::string kBase = unity_file(
    unity_game_object(1, "Player", "  m_Component:\n  - component: {fileID: 2}\n  - component: {fileID: 3}\n  m_Layer: 0\n") +
    unity_transform(2, 1, 0, "  m_Children: []\n  m_LocalPosition: {x: 0, y: 0, z: 0}\n") +
    unity_behaviour(3, 1, "  m_Enabled: 1\n  m_Data:\n    speed: 5\n    jump: 2\n  m_Label: 'it''s'\n"));

// Runs the merge on three texts and unwraps the result. A merge that fails to read its input is
// recorded as a test failure, and the caller then gets an empty outcome, so it can go on without a
// check of its own.
graph::SceneMerge merged_outcome(const std::string& base, const std::string& ours, const std::string& theirs) {
  auto m = merge(as_bytes(base), as_bytes(ours), as_bytes(theirs));
  EXPECT_TRUE(m) << m.error();
  return m ? std::move(*m) : graph::SceneMerge{};
}

// For merges that must succeed: gives the merged file as text. On a clash it reports the first one
// and returns an empty string, so the caller's comparison with the wanted file fails as well.
std::string merged(const std::string& base, const std::string& ours, const std::string& theirs) {
  graph::SceneMerge m = merged_outcome(base, ours, theirs);
  if (!m.merged()) {
    // The list may be absent or empty when merged_outcome handed back its empty outcome, so
    // front() is asked for only after both are ruled out.
    ADD_FAILURE() << (m.clashes() && !m.clashes()->empty() ? graph::text_of(m.clashes()->front()) : "no outcome");
    return {};
  }
  return testing::as_text(*m.merged());
}

// For merges that must clash: gives the text of each clash in the order the merge reports them. A
// merge that went through gives an empty list, which then differs from the texts the caller
// expects.
std::vector<std::string> clashes(const std::string& base, const std::string& ours, const std::string& theirs) {
  graph::SceneMerge m = merged_outcome(base, ours, theirs);
  std::vector<std::string> out;
  if (m.clashes()) {
    for (const auto& c : *m.clashes()) out.push_back(graph::text_of(c));
  }
  return out;
}

TEST(UnityMerge, ASideThatChangedNothingGivesTheOther) {
  const std::string ours = replaced(kBase, "m_Layer: 0", "m_Layer: 5");
  // The same change made on both sides counts as one change and is no clash.
  EXPECT_EQ(merged(kBase, ours, ours), ours);
  EXPECT_EQ(merged(kBase, ours, kBase), ours);
  EXPECT_EQ(merged(kBase, kBase, ours), ours);
  // All three are read first: an unreadable base fails even so.
  auto failed = merge(as_bytes("broken"), as_bytes(ours), as_bytes(ours));
  ASSERT_FALSE(failed);
  // The word "broken" has no line feed after it, which is the first thing the reader complains
  // about here.
  EXPECT_EQ(failed.error().to_string(), "The scene cannot be read: its last line is cut short.");
}

TEST(UnityMerge, ChangesOfDifferentMembersBothArrive) {
  // Ours changes a value inside a nested map of the MonoBehaviour. Theirs changes the GameObject
  // and also adds a member to that same MonoBehaviour, so one body has to take changes from both
  // sides.
  const std::string ours = replaced(kBase, "    speed: 5\n", "    speed: 7\n");
  const std::string theirs = replaced(replaced(kBase, "m_Layer: 0", "m_Layer: 3"), "  m_Label: 'it''s'\n",
                                      "  m_Label: 'it''s'\n  m_Extra: {r: 1, g: 1}\n");
  // The wanted file is ours with theirs' two edits applied to it. The new m_Extra has to follow
  // m_Label, its neighbour in theirs, and keep its one-line form.
  EXPECT_EQ(merged(kBase, ours, theirs), replaced(replaced(ours, "m_Layer: 0", "m_Layer: 3"), "  m_Label: 'it''s'\n",
                                                  "  m_Label: 'it''s'\n  m_Extra: {r: 1, g: 1}\n"));
}

TEST(UnityMerge, AMemberTheirsAddedInANestedMapStandsWhereTheyPutIt) {
  const std::string ours = replaced(kBase, "    jump: 2\n", "    jump: 2\n    dash: 1\n");
  const std::string theirs = replaced(kBase, "    speed: 5\n", "    speed: 5\n    climb: 3\n");
  // Ours has speed, jump, dash and theirs has speed, climb, jump. The result must read speed,
  // climb, jump, dash: climb goes behind the member it follows in theirs, not to the end of the
  // map.
  EXPECT_EQ(merged(kBase, ours, theirs), replaced(ours, "    speed: 5\n", "    speed: 5\n    climb: 3\n"));
}

TEST(UnityMerge, BothChangingOneMemberClashes) {
  // The values 6 and 7 both differ from the base's 5 and from each other. The clash names the
  // member by its full path, and the component by its class under the GameObject's name.
  EXPECT_EQ(clashes(kBase, replaced(kBase, "speed: 5", "speed: 6"), replaced(kBase, "speed: 5", "speed: 7")),
            (std::vector<std::string>{"Player/MonoBehaviour: both changed m_Data.speed."}));
  // A map replaced by a value on one side and added to on the other: the
  // scene merge sees no clash, but one member cannot hold both.
  const std::string flat = replaced(kBase, "  m_Data:\n    speed: 5\n    jump: 2\n", "  m_Data: {}\n");
  // Ours drops speed and jump and leaves an empty map, while theirs adds dash inside it. No single
  // member was changed by both, so the clash is reported for m_Data itself. The replacement text
  // needs no final line feed, since the one after "jump: 2" stays and ends the new line.
  EXPECT_EQ(clashes(kBase, flat, replaced(kBase, "jump: 2", "jump: 2\n    dash: 1")),
            (std::vector<std::string>{"Player/MonoBehaviour: both changed m_Data."}));
  // Here theirs edits jump, which ours removed along with the map. Both sides touched that member,
  // so the clash names m_Data.jump and not the whole map.
  EXPECT_EQ(clashes(kBase, flat, replaced(kBase, "jump: 2", "jump: 4")),
            (std::vector<std::string>{"Player/MonoBehaviour: both changed m_Data.jump."}));
}

// The class number and the stripped mark in an object's header merge as one value.
TEST(UnityMerge, WhatAnObjectIs) {
  const std::string base = unity_file(unity_game_object(1, "A") + unity_game_object(5, "B"));
  // Only the number in the header changes, from 1 to 4; the class name line under it is part of
  // the search text to pick the right place and stays as it is.
  const std::string ours = replaced(base, "--- !u!1 &5\nGameObject:", "--- !u!4 &5\nGameObject:");
  const std::string theirs = replaced(base, "--- !u!1 &5\n", "--- !u!1 &5 stripped\n");
  // Ours changed the number and theirs only added the mark. Merged separately, the two would give
  // a stripped object of class 4, which neither side has, so this must be a clash.
  EXPECT_EQ(clashes(base, ours, theirs), (std::vector<std::string>{"B: both changed what it is, to class 4 and to class 1, a stand-in."}));
  // Only theirs changed it: theirs' header, no clash.
  const std::string named = replaced(base, "m_Name: A", "m_Name: C");
  // Ours edits another object, so that neither side equals the base and the header really has to
  // be merged.
  EXPECT_EQ(merged(base, named, theirs), replaced(named, "--- !u!1 &5\n", "--- !u!1 &5 stripped\n"));
}

TEST(UnityMerge, FoldedMembersThatDifferClash) {
  // Theirs' father now lies in another file, so it is no longer folded.
  const std::string base = unity_file(unity_game_object(1, "A") + unity_transform(2, 1, 0, "  m_Children: []\n"));
  const std::string theirs = replaced(base, "m_Father: {fileID: 0}", "m_Father: {fileID: 7, guid: g, type: 3}");
  // Ours only renames the GameObject, yet theirs' link cannot be expressed by a place in the tree,
  // so the two forms of m_Father do not fit together. The path begins with B, the name ours gave.
  EXPECT_EQ(clashes(base, replaced(base, "m_Name: A", "m_Name: B"), theirs),
            (std::vector<std::string>{"B/Transform: both changed m_Father."}));
}

// Covers two orders at once: that of the entries in m_Component and that of the objects in the
// file.
TEST(UnityMerge, ObjectsAddedOnEachSideAndTheirOrder) {
  const std::string ours =
      replaced(kBase, "  - component: {fileID: 3}\n", "  - component: {fileID: 3}\n  - component: {fileID: 40}\n") +
      unity_behaviour(40, 1, "  m_Enabled: 0\n");
  const std::string theirs =
      replaced(kBase, "  - component: {fileID: 3}\n", "  - component: {fileID: 3}\n  - component: {fileID: 50}\n") +
      unity_behaviour(50, 1, "  m_Enabled: 1\n");
  // Both sides add a component at the same place, behind fileID 3. Ours' addition comes first and
  // theirs' follows, in the list (3, 40, 50) and among the objects at the end of the file alike.
  EXPECT_EQ(merged(kBase, ours, theirs),
            replaced(ours, "  - component: {fileID: 40}\n", "  - component: {fileID: 40}\n  - component: {fileID: 50}\n") +
                unity_behaviour(50, 1, "  m_Enabled: 1\n"));
  // An object theirs added right after one of the first: it follows that one.
  const std::string child = unity_game_object(60, "Child", "  m_Component:\n  - component: {fileID: 61}\n") +
                            unity_transform(61, 60, 2, "  m_Children: []\n");
  // The child's two objects go between Transform 2 and MonoBehaviour 3, and Transform 2 lists the
  // child's Transform 61. Leaving out that link would make the file unreadable, as 61 names 2 as
  // its father and the list must agree.
  const std::string with_child = replaced(replaced(kBase, "  m_Children: []\n  m_Local", "  m_Children:\n  - {fileID: 61}\n  m_Local"),
                                          "--- !u!114 &3", child + "--- !u!114 &3");
  // An edit of ours in another place keeps ours different from the base, so the result has to be
  // put together and cannot just be theirs.
  const std::string ours_layer = replaced(kBase, "m_Layer: 0", "m_Layer: 2");
  // The new objects must stand in the middle of the file as in theirs, not behind the last object.
  EXPECT_EQ(merged(kBase, ours_layer, with_child), replaced(with_child, "m_Layer: 0", "m_Layer: 2"));
}

TEST(UnityMerge, LineEnds) {
  const std::string crlf = testing::with_crlf(kBase);
  const std::string theirs = testing::with_crlf(replaced(kBase, "m_Layer: 0", "m_Layer: 1"));
  // Ours has plain line feeds while base and theirs have CRLF. The result has plain line feeds
  // throughout, including the m_Layer line that comes from theirs.
  EXPECT_EQ(merged(crlf, replaced(kBase, "speed: 5", "speed: 6"), theirs),
            replaced(replaced(kBase, "speed: 5", "speed: 6"), "m_Layer: 0", "m_Layer: 1"));
  // With CRLF in all three files the result keeps CRLF.
  EXPECT_EQ(merged(crlf, testing::with_crlf(replaced(kBase, "speed: 5", "speed: 6")), theirs),
            testing::with_crlf(replaced(replaced(kBase, "speed: 5", "speed: 6"), "m_Layer: 0", "m_Layer: 1")));
}

// Both sides change the list m_Modifications. Taken as one value it would clash; the entries are
// told apart by their target and property path, so changes of different entries can be joined.
TEST(UnityMerge, PrefabModificationsMergeEntryByEntry) {
  // Builds one list entry of four lines, indented to stand under m_Modifications in the files
  // below.
  auto entry = [](std::string_view file_id, std::string_view path, std::string_view value) {
    return "    - target: {fileID: " + std::string(file_id) + ", guid: g, type: 3}\n      propertyPath: " + std::string(path) +
           "\n      value: " + std::string(value) + "\n      objectReference: {fileID: 0}\n";
  };
  const std::string base = unity_file("--- !u!1001 &9\nPrefabInstance:\n  m_Modification:\n    m_TransformParent: {fileID: 0}\n"
                                      "    m_Modifications:\n" + entry("4", "m_LocalPosition.x", "1") +
                                      entry("4", "m_LocalPosition.y", "2") + "    m_RemovedComponents: []\n");
  const std::string ours = replaced(base, "value: 1", "value: 10") ;
  // Theirs changes the second entry and adds a third with another target, just before the member
  // that follows the list.
  const std::string theirs = replaced(replaced(base, "value: 2", "value: 20"), "    m_RemovedComponents",
                                      entry("5", "m_Name", "Enemy") + "    m_RemovedComponents");
  // The result holds 10 for x from ours, 20 for y from theirs, and the new entry at the end of the
  // list.
  EXPECT_EQ(merged(base, ours, theirs), replaced(replaced(ours, "value: 2", "value: 20"), "    m_RemovedComponents",
                                                 entry("5", "m_Name", "Enemy") + "    m_RemovedComponents"));
}

// A graph of the caller's choosing, as the settling of clashes part by part makes.
SceneResult<Combined> applied(const graph::SceneGraph& g, const std::string& text) {
  // The same document serves as base, ours and theirs, so whatever apply changes or refuses is due
  // to the graph alone.
  auto doc = parse(as_bytes(text));
  // This cannot be a fatal assertion, since gtest allows those only in functions that return void.
  EXPECT_TRUE(doc);
  return apply(g, *doc, *doc, *doc);
}

TEST(UnityMerge, WhatAFileCannotHold) {
  auto doc = parse(as_bytes(kBase));
  ASSERT_TRUE(doc);
  auto o = outline(*doc);
  ASSERT_TRUE(o);
  // Each case starts from its own copy of the graph and changes one thing, so its error has one
  // cause.
  graph::SceneGraph not_a_file_id = o->graph;
  // Objects in a file are known by number, and "x1" is not one.
  ASSERT_TRUE(not_a_file_id.add(graph::Entity(EntityId("x1"), "GameObject", "X", std::nullopt)));
  EXPECT_EQ(applied(not_a_file_id, kBase).error(), cannot_hold());
  graph::SceneGraph unknown = o->graph;
  // The id 77 is a proper number, but the document has no object 77 from which a header and a
  // class could be taken.
  ASSERT_TRUE(unknown.add(graph::Entity(EntityId("77"), "GameObject", "X", std::nullopt)));
  EXPECT_EQ(applied(unknown, kBase).error(), cannot_hold());
  graph::SceneGraph boolean = o->graph;
  // The file writes m_Enabled as 1 or 0, as a plain value; a true boolean has no form there and
  // gets an error of its own.
  ASSERT_TRUE(boolean.set_prop(EntityId("3"), "m_Enabled", PropValue::of_bool(true)));
  EXPECT_EQ(applied(boolean, kBase).error(), SceneError::not_yet("a value of a kind Unity's files do not have"));
  // Stored top order: a GameObject without a Transform cannot be put last.
  const std::string rooted = unity_file(unity_game_object(1, "A") + unity_game_object(2, "B", "  m_Component:\n  - component: {fileID: 3}\n") +
                                        unity_transform(3, 2, 0, "  m_Children: []\n") +
                                        "--- !u!1660057539 &9\nSceneRoots:\n  m_Roots:\n  - {fileID: 3}\n");
  auto rooted_graph = read_graph(as_bytes(rooted));
  ASSERT_TRUE(rooted_graph);
  graph::SceneGraph moved = *rooted_graph;
  // The stored order is m_Roots, a list of Transforms. GameObject 1 has no Transform to put into
  // it, so a place behind GameObject 2 cannot be written down.
  ASSERT_TRUE(moved.place(EntityId("1"), moved.top.size()));
  EXPECT_EQ(applied(moved, rooted).error(), cannot_hold());
  // The control: the same graph without the move is accepted and gives a Document, so the refusal
  // above comes from the new order.
  EXPECT_TRUE(std::holds_alternative<Document>(*applied(*rooted_graph, rooted)));
}

// Links such as m_Father and m_Children are not merged as values. They are written anew from where
// each entity stands in the merged graph, and the result must still match the form the file used.
TEST(UnityMerge, StructuralMembersAreMadeFromTheGraph) {
  const std::string numbered =
      unity_file(unity_game_object(1, "A", "  m_Component:\n  - 4: {fileID: 2}\n") + unity_transform(2, 1, 0, "  m_Children: []\n") +
                 unity_game_object(5, "B", "  m_Component:\n  - 4: {fileID: 6}\n") + unity_transform(6, 5, 0, "  m_Children: []\n"));
  // Theirs moves B under A: both Transforms' members are made again.
  const std::string theirs = replaced(replaced(numbered, "m_Father: {fileID: 0}\n  m_Children: []\n--- !u!1 &5",
                                               "m_Father: {fileID: 0}\n  m_Children:\n  - {fileID: 6}\n--- !u!1 &5"),
                                      "--- !u!4 &6\nTransform:\n  m_GameObject: {fileID: 5}\n  m_Father: {fileID: 0}",
                                      "--- !u!4 &6\nTransform:\n  m_GameObject: {fileID: 5}\n  m_Father: {fileID: 2}");
  // A rename in ours keeps it different from the base, so theirs' move has to be carried into
  // another file.
  const std::string ours = replaced(numbered, "m_Name: A", "m_Name: Top");
  // The entries of m_Component must come back as "- 4:", the older form with class numbers, and
  // the two Transforms must agree: 2 lists 6, and 6 names 2 as its father.
  EXPECT_EQ(merged(numbered, ours, theirs), replaced(theirs, "m_Name: A", "m_Name: Top"));
  // And back to the top: the emptied list is written "[]".
  EXPECT_EQ(merged(theirs, replaced(theirs, "m_Name: B", "m_Name: C"), numbered), replaced(numbered, "m_Name: B", "m_Name: C"));
}

// The flat property names of an entity are split into a tree at their dots. A dot that belongs to
// a name is stored as %2E, so "a%2Eb" is one step named a.b while "m.x" is two steps.
TEST(UnityMerge, ThePropertyTreeOfAnEntity) {
  graph::Props props;
  props.set("a%2Eb", PropValue::text("1"));
  props.set("m.x", PropValue::text("2"));
  // The marker tells that m_Mods is a list of entries with keys; an entry's own property puts its
  // key in brackets behind the name.
  props.set("m_Mods", keyed_entries_marker());
  props.set("m_Mods[4,g,m_Name]", PropValue::text("3"));
  const Fields fields = Fields::of(props);
  EXPECT_EQ(*fields.children.at("a.b").value, PropValue::text("1"));
  EXPECT_EQ(*fields.children.at("m").children.at("x").value, PropValue::text("2"));
  EXPECT_TRUE(is_keyed_entries_marker(*fields.children.at("m_Mods").value));
  // The whole key "4,g,m_Name" stays together and goes into keyed, apart from the children that
  // dots produce.
  EXPECT_EQ(*fields.children.at("m_Mods").keyed.at("4,g,m_Name"), PropValue::text("3"));
}

}  // namespace
}  // namespace tarnel::scene::unity
