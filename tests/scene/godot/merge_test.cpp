// Three-way merges of small Godot scenes: what each side wrote keeps its
// text, and what the graph does not hold merges at file level.
#include <gtest/gtest.h>

#include "scene/godot/merge.h"
#include "scene/godot/read.h"
#include "scene/godot/text.h"
#include "support/scene_text.h"

namespace tarnel::scene::godot {
namespace {

using graph::EntityId;
using testing::as_bytes;
using testing::replaced;

// The scene most tests here start from. It holds the kinds of link a merge has to follow: a
// resource by its id, parents by path, a NodePath from the door to the sprite, and a connection.
// Each node has a unique_id, so a renamed or moved node is still the same node. The tests edit it
// by searching for pieces of its text, so a change to its spelling means changing the strings they
// look for.
const std::string kBase =
    "[gd_scene format=3 uid=\"uid://base\"]\n\n"
    "[ext_resource type=\"Texture2D\" uid=\"uid://t\" path=\"res://t.png\" id=\"1_t\"]\n\n"
    "[node name=\"Level\" type=\"Node2D\" unique_id=1]\n\n"
    "[node name=\"Player\" type=\"Node2D\" parent=\".\" unique_id=2]\nposition = Vector2(1, 2)\n\n"
    "[node name=\"Sprite\" type=\"Sprite2D\" parent=\"Player\" unique_id=3]\ntexture = ExtResource(\"1_t\")\n\n"
    "[node name=\"Door\" type=\"Node2D\" parent=\".\" unique_id=4]\ntarget = NodePath(\"../Player/Sprite\")\n\n"
    "[connection signal=\"s\" from=\"Door\" to=\".\" method=\"m\"]\n";

// Runs a merge that has to succeed and gives its text. A refusal or a clash is recorded as a test
// failure and gives an empty string, so the caller's comparison still runs and nothing reads a
// result that is absent.
std::string merged(const std::string& base, const std::string& ours, const std::string& theirs) {
  auto m = merge(as_bytes(base), as_bytes(ours), as_bytes(theirs));
  // The message is only evaluated when the check fails, so error() is not asked of a merge that
  // went well.
  EXPECT_TRUE(m) << m.error();
  if (!m) return {};
  // A merge can succeed as a call and still hold clashes instead of a text. Only the first clash
  // is reported, which is enough to see why the text is absent.
  if (!m->merged()) {
    ADD_FAILURE() << graph::text_of(m->clashes()->front());
    return {};
  }
  return testing::as_text(*m->merged());
}

// The counterpart of merged(): the merge has to end in clashes, and each comes back as the
// sentence a user would read. A merge that went through, or was refused, fails the check and gives
// an empty list.
std::vector<std::string> clashes(const std::string& base, const std::string& ours, const std::string& theirs) {
  auto m = merge(as_bytes(base), as_bytes(ours), as_bytes(theirs));
  EXPECT_TRUE(m && m->clashes()) << (m ? "merged" : m.error().to_string());
  std::vector<std::string> out;
  // The check above does not stop the function, so the same condition is asked again before the
  // clashes are read.
  if (m && m->clashes()) {
    for (const auto& c : *m->clashes()) out.push_back(graph::text_of(c));
  }
  return out;
}

// When two of the three texts are the same bytes, the answer is known without parsing. A text that
// no reader accepts proves it: had any of the first three merges read its broken input, it would
// have been refused.
TEST(GodotMerge, AnUnchangedSideGivesTheOtherWithoutReading) {
  const std::string broken = "not a scene";
  EXPECT_EQ(merged(kBase, kBase, broken), broken);
  EXPECT_EQ(merged(kBase, broken, kBase), broken);
  // Here both sides are equal and the base is the broken one, so equal sides are enough even where
  // each differs from the base.
  EXPECT_EQ(merged(broken, kBase, kBase), kBase);
  // The added space makes all three texts differ, so no short way applies and ours has to be read,
  // which gives the refusal.
  auto failed = merge(as_bytes(kBase), as_bytes(broken), as_bytes(kBase + " "));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "The scene cannot be read: a line that is neither a tag nor name = value.");
}

TEST(GodotMerge, ChangesToDifferentNodesBothArrive) {
  // The odd spaces inside the brackets are deliberate. The wanted text is built from ours, so they
  // have to come through the merge although theirs brings a change to another node.
  const std::string ours = replaced(kBase, "position = Vector2(1, 2)", "position = Vector2( 5 , 6 )");
  const std::string theirs = replaced(kBase, "[node name=\"Door\" type=\"Node2D\" parent=\".\" unique_id=4]\n",
                                      "[node name=\"Door\" type=\"Node2D\" parent=\".\" unique_id=4]\nlocked = true\n");
  EXPECT_EQ(merged(kBase, ours, theirs), replaced(ours, "[node name=\"Door\" type=\"Node2D\" parent=\".\" unique_id=4]\n",
                                                  "[node name=\"Door\" type=\"Node2D\" parent=\".\" unique_id=4]\nlocked = true\n"));
}

TEST(GodotMerge, ALineTheirsChangedIsWrittenInTheWritersForm) {
  // Each side changes one of two lines in the same node, and each writes its line with odd
  // spacing, so the result shows whose spelling is kept.
  const std::string base = replaced(kBase, "position = Vector2(1, 2)", "position = Vector2( 1, 2 )\nrotation = 0.0");
  const std::string ours = replaced(base, "rotation = 0.0", "rotation =  1.5");
  const std::string theirs = replaced(base, "position = Vector2( 1, 2 )", "position   =   Vector2( 3, 4 )");
  // Ours' line keeps its two spaces after the equals sign. Theirs' line arrives as "position =
  // Vector2( 3, 4 )": the spaces around the equals sign are made regular, while those inside the
  // value stay.
  EXPECT_EQ(merged(base, ours, theirs), replaced(ours, "position = Vector2( 1, 2 )", "position = Vector2( 3, 4 )"));
}

// Unlike a changed line, a whole new node has no text in ours to fit into, so it is copied as
// theirs wrote it: the comment above it, the indented energy line, and lines that are not in name
// order. The resource it uses has to come along, or its ExtResource would name nothing.
TEST(GodotMerge, ANodeOnlyTheirsHasComesWithTheirText) {
  const std::string ours = replaced(kBase, "position = Vector2(1, 2)", "position = Vector2(0, 0)");
  const std::string added =
      "\n; a new light\n[node name=\"Light\" type=\"PointLight2D\" parent=\"Player\" unique_id=9]\n"
      "texture = ExtResource(\"2_n\")\n  energy =  2\ncolor = Color(1, 0, 0, 1)\n";
  // The added text begins with the newline that ends the sprite's texture line, so the comment
  // follows that line with no blank line between. The wanted text is made by the same two edits on
  // ours.
  std::string theirs = replaced(kBase, "\n\n[node name=\"Door\"", added + "\n[node name=\"Door\"");
  theirs = replaced(theirs, "id=\"1_t\"]\n", "id=\"1_t\"]\n[ext_resource type=\"Texture2D\" path=\"res://n.png\" id=\"2_n\"]\n");
  std::string want = replaced(ours, "\n\n[node name=\"Door\"", added + "\n[node name=\"Door\"");
  want = replaced(want, "id=\"1_t\"]\n", "id=\"1_t\"]\n[ext_resource type=\"Texture2D\" path=\"res://n.png\" id=\"2_n\"]\n");
  EXPECT_EQ(merged(kBase, ours, theirs), want);
}

TEST(GodotMerge, AnExternalResourceOnlyTheirsHasKeepsItsIdUnlessTaken) {
  // Ours added its own resource under the id theirs used: theirs' gets another.
  const std::string ours = replaced(kBase, "id=\"1_t\"]\n", "id=\"1_t\"]\n[ext_resource type=\"Script\" path=\"res://o.gd\" id=\"2_n\"]\n");
  const std::string theirs = replaced(kBase, "id=\"1_t\"]\n", "id=\"1_t\"]\n[ext_resource type=\"Script\" path=\"res://t.gd\" id=\"2_n\"]\n");
  const std::string text = merged(kBase, ours, theirs);
  // The id 2_n stays with ours' script, so whatever ours already refers to by that id still leads
  // to the same file.
  EXPECT_NE(text.find("path=\"res://o.gd\" id=\"2_n\""), std::string::npos) << text;
  EXPECT_EQ(text.find("path=\"res://t.gd\" id=\"2_n\""), std::string::npos) << text;
  // Only the start of the new id is checked, so the rest of it may change without breaking this
  // test.
  EXPECT_NE(text.find("path=\"res://t.gd\" id=\"3_"), std::string::npos) << text;
}

TEST(GodotMerge, ALineTheirsAddedStandsByName) {
  // The lines b and d are in name order, so theirs' c goes between them: b = 1, c = 9, d = 3, the
  // last with ours' value.
  const std::string base = replaced(kBase, "position = Vector2(1, 2)", "b = 1\nd = 2");
  const std::string ours = replaced(base, "d = 2", "d = 3");
  const std::string theirs = replaced(base, "b = 1\n", "b = 1\nc = 9\n");
  EXPECT_EQ(merged(base, ours, theirs), replaced(ours, "b = 1\n", "b = 1\nc = 9\n"));
  // Lines not in name order in ours' file: the new one goes after them.
  const std::string unordered = replaced(kBase, "position = Vector2(1, 2)", "d = 2\nb = 1");
  EXPECT_EQ(merged(unordered, replaced(unordered, "d = 2", "d = 3"), replaced(unordered, "b = 1", "b = 1\nc = 9")),
            replaced(unordered, "d = 2\nb = 1", "d = 3\nb = 1\nc = 9"));
}

// Both sides add a connection at the same spot, after the last one. That is no clash: ours' text
// stays whole and theirs' line follows it, with no blank line between the two.
TEST(GodotMerge, AConnectionTheirsAddedComesAfterOurs) {
  const std::string ours = replaced(kBase, "method=\"m\"]\n", "method=\"m\"]\n[connection signal=\"o\" from=\".\" to=\"Door\" method=\"m\"]\n");
  const std::string theirs = replaced(kBase, "method=\"m\"]\n", "method=\"m\"]\n[connection signal=\"t\" from=\"Player\" to=\".\" method=\"m\"]\n");
  EXPECT_EQ(merged(kBase, ours, theirs),
            ours + "[connection signal=\"t\" from=\"Player\" to=\".\" method=\"m\"]\n");
}

TEST(GodotMerge, ClashesStopTheMerge) {
  // Both sides give one property of one node different values. The clash names the node by its
  // path from the root, root included.
  EXPECT_EQ(clashes(kBase, replaced(kBase, "Vector2(1, 2)", "Vector2(3, 3)"), replaced(kBase, "Vector2(1, 2)", "Vector2(4, 4)")),
            (std::vector<std::string>{"Level/Player: both changed position."}));
  // The two lights have the same name but unique_ids 7 and 8, so they are two nodes and not one
  // added twice. Keeping both would put two children of one name under Level, so the clash is
  // reported on the parent.
  const std::string light = "\n\n[node name=\"Light\" type=\"Node2D\" parent=\".\" unique_id=";
  const std::string before = "\n\n[connection";
  EXPECT_EQ(clashes(kBase, replaced(kBase, before, light + "7]" + before), replaced(kBase, before, light + "8]" + before)),
            (std::vector<std::string>{"Level: would hold 2 things named Light."}));
}

TEST(GodotMerge, TheFirstTag) {
  // The uid stands in the file's first tag, which is merged apart from the nodes. Ours changes a
  // position here, so the two sides touch different parts and both changes have to arrive.
  const std::string theirs_uid = replaced(kBase, "uid://base", "uid://theirs");
  const std::string ours = replaced(kBase, "Vector2(1, 2)", "Vector2(0, 0)");
  EXPECT_EQ(merged(kBase, ours, theirs_uid), replaced(ours, "uid://base", "uid://theirs"));
  // Theirs changed only the first tag, ours only a comment: both arrive.
  EXPECT_EQ(merged(kBase, replaced(kBase, "\n[connection", "\n ; x\n[connection"), theirs_uid),
            replaced(theirs_uid, "\n[connection", "\n ; x\n[connection"));
  // Two different changes to the first tag refuse the whole merge with an error. They are not
  // listed as a clash, so the result itself is false here.
  auto both = merge(as_bytes(kBase), as_bytes(replaced(ours, "uid://base", "uid://ours")), as_bytes(theirs_uid));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().to_string(), "Tarnel cannot read this yet: a merge where both sides changed the file's first tag.");
  // Both sides made the same change to the tag, so there is nothing to settle and ours comes back
  // as it was.
  const std::string same = replaced(ours, "uid://base", "uid://theirs");
  EXPECT_EQ(merged(kBase, same, theirs_uid), same);
}

TEST(GodotMerge, TextBetweenPlacesAndAfterTheLast) {
  // Ours changes a value, so the merge cannot simply hand back theirs and has to carry the comment
  // and the closing text over into ours.
  const std::string ours = replaced(kBase, "Vector2(1, 2)", "Vector2(0, 0)");
  const std::string commented = "\n\n; the door\n[node name=\"Door\"";
  const std::string theirs = replaced(kBase, "\n\n[node name=\"Door\"", commented) + "; end\n";
  EXPECT_EQ(merged(kBase, ours, theirs), replaced(ours, "\n\n[node name=\"Door\"", commented) + "; end\n");
  // Where ours changed that text too, ours' stays.
  const std::string ours_too = replaced(ours, "\n\n[node name=\"Door\"", "\n\n\n[node name=\"Door\"");
  // The choice is made for each stretch of text by itself. Before the door ours' extra blank line
  // wins and theirs' comment does not arrive; after the last place only theirs wrote something, so
  // that does.
  EXPECT_EQ(merged(kBase, ours_too, theirs), ours_too + "; end\n");
}

TEST(GodotMerge, MovedOnOneSideRenamedOnTheOther) {
  // Godot rewrites the paths that a move changes: the door's own path and
  // the one from its connection.
  const std::string ours = replaced(replaced(replaced(kBase, "name=\"Door\" type=\"Node2D\" parent=\".\"",
                                                      "name=\"Door\" type=\"Node2D\" parent=\"Player\""),
                                             "NodePath(\"../Player/Sprite\")", "NodePath(\"../Sprite\")"),
                                    "from=\"Door\"", "from=\"Player/Door\"");
  // The door keeps unique_id 4 on both sides, which is how the node ours moved and the node theirs
  // renamed are known to be one.
  const std::string theirs = replaced(replaced(kBase, "name=\"Door\"", "name=\"Gate\""), "from=\"Door\"", "from=\"Gate\"");
  // The connection ends up with from="Player/Gate", a path neither side wrote: ours has
  // Player/Door and theirs has Gate. It has to be worked out from where the node stands after the
  // merge. The door's own NodePath("../Sprite") does not pass through its name, so it stays.
  EXPECT_EQ(merged(kBase, ours, theirs),
            replaced(replaced(ours, "name=\"Door\"", "name=\"Gate\""), "from=\"Player/Door\"", "from=\"Player/Gate\""));
}

TEST(GodotMerge, PathsToAMovedNodeAreWrittenToLeadToIt) {
  // Ours moves the sprite under the door; theirs points at it from the top.
  const std::string sprite = "\n\n[node name=\"Sprite\" type=\"Sprite2D\" parent=\"Player\" unique_id=3]\ntexture = ExtResource(\"1_t\")";
  // The sprite's section is cut from under the player and put after the door with the same
  // unique_id, so it is a move and not a deletion and an addition. The door's path to it shortens
  // to "Sprite".
  const std::string ours = replaced(replaced(kBase, sprite, ""), "target = NodePath(\"../Player/Sprite\")",
                                    "target = NodePath(\"Sprite\")\n\n[node name=\"Sprite\" type=\"Sprite2D\" parent=\"Door\" unique_id=3]\n"
                                    "texture = ExtResource(\"1_t\")");
  const std::string level = "[node name=\"Level\" type=\"Node2D\" unique_id=1]\n";
  const std::string theirs = replaced(kBase, level, level + "aim = NodePath(\"Player/Sprite:scale\")\n");
  // Theirs' new line says Player/Sprite:scale, which leads nowhere once ours has moved the sprite.
  // The merge follows the node the path meant and writes Door/Sprite, and leaves the :scale part
  // after it alone.
  EXPECT_EQ(merged(kBase, ours, theirs), replaced(ours, level, level + "aim = NodePath(\"Door/Sprite:scale\")\n"));
}

TEST(GodotMerge, APathTextBothSidesRewroteClashes) {
  // The path text is part of the value: a move on one side and a rename of
  // an ancestor on the other both rewrite it, and that is a clash.
  const std::string sprite = "\n\n[node name=\"Sprite\" type=\"Sprite2D\" parent=\"Player\" unique_id=3]\ntexture = ExtResource(\"1_t\")";
  const std::string ours = replaced(replaced(kBase, sprite, ""), "target = NodePath(\"../Player/Sprite\")",
                                    "target = NodePath(\"Sprite\")\n\n[node name=\"Sprite\" type=\"Sprite2D\" parent=\"Door\" unique_id=3]\n"
                                    "texture = ExtResource(\"1_t\")");
  const std::string theirs = replaced(replaced(replaced(kBase, "name=\"Player\"", "name=\"Hero\""), "parent=\"Player\"", "parent=\"Hero\""),
                                      "../Player/Sprite", "../Hero/Sprite");
  // The door's target is "../Player/Sprite" in the base, "Sprite" in ours and "../Hero/Sprite" in
  // theirs. All three lead to the same node, yet both sides changed the text, so it is a clash. In
  // the test before this one only one side had written the path.
  EXPECT_EQ(clashes(kBase, ours, theirs), (std::vector<std::string>{"Level/Door: both changed target."}));
}

TEST(GodotMerge, ASideStandsAsItIsWhenTheOtherBringsNothing) {
  // Spaced unlike the base both around the equals sign and inside the brackets, so a merge that
  // wrote this line anew would show.
  const std::string odd = replaced(kBase, "position = Vector2(1, 2)", "position=Vector2( 1,2 )");
  // Theirs only re-spelled a line: ours' bytes, odd spellings and all.
  EXPECT_EQ(merged(kBase, odd, replaced(kBase, "position = Vector2(1, 2)", "position  =  Vector2(1, 2)")), odd);
  // Theirs only changed text between places: it arrives, the rest is ours'.
  const std::string spaced = replaced(kBase, "\n\n[node name=\"Door\"", "\n\n\n[node name=\"Door\"");
  // Only the blank line before the door is added; the odd position line beside it is not written
  // anew.
  EXPECT_EQ(merged(kBase, odd, spaced), replaced(odd, "\n\n[node name=\"Door\"", "\n\n\n[node name=\"Door\""));
  // Ours only changed text between places and theirs changed the graph:
  // not theirs' bytes, which would lose ours' text.
  const std::string moved = replaced(kBase, "Vector2(1, 2)", "Vector2(7, 7)");
  EXPECT_EQ(merged(kBase, spaced, moved), replaced(spaced, "Vector2(1, 2)", "Vector2(7, 7)"));
  // Both made the same change, and ours nothing else: theirs' bytes.
  EXPECT_EQ(merged(kBase, moved, replaced(moved, "\n[connection", "\n\n[connection")),
            replaced(moved, "\n[connection", "\n\n[connection"));
}

}  // namespace
}  // namespace tarnel::scene::godot
