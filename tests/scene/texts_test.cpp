// Every clash and error text of the scene code, in one table: what the user
// reads, word for word.
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "scene/entry.h"
#include "scene/gltf/emit.h"
#include "scene/graph/scene_conflict.h"
#include "scene/unity/merge.h"

namespace tarnel::scene {
namespace {

using graph::EntityId;
using graph::GraphError;
namespace c = graph::conflict;

// Shortens the tables below, where most rows need one or more ids.
EntityId id(std::string_view t) { return EntityId(t); }

TEST(SceneTexts, EveryClash) {
  // The fields are given by position, so reordering a conflict's members changes these rows. An
  // empty path or parent name stands for the top of the scene and is spelled out in the text.
  // Where a row ends in true or false, the flag chooses the viewpoint: true puts the change or the
  // move on our side and the deletion on the other, and false swaps them. SameNames takes its
  // number from the list of ids, here three.
  const std::pair<graph::SceneConflict, std::string> cases[] = {
      {c::BothChanged{"P/A", "color", {}, {}, {}, id("a")}, "P/A: both changed color."},
      {c::BothRenamed{"P/A", "B", "C", id("a")}, "P/A: both renamed it, to B and to C."},
      {c::BothChangedClass{"P/A", "Light", "Part", id("a")}, "P/A: both changed what it is, to Light and to Part."},
      {c::BothMoved{"P/A", "", "Q", id("a"), {}, id("q")}, "P/A: both moved it, into the top of the scene and into Q."},
      {c::BothMoved{"P/A", "R", "", id("a"), id("r"), {}}, "P/A: both moved it, into R and into the top of the scene."},
      {c::MovedIntoEachOther{{id("a"), id("b")}, {"A", "A/B"}}, "A <-> A/B: moved into each other."},
      {c::DeletedAndChanged{"P/A", id("a"), true}, "P/A: changed here, deleted by the other side."},
      {c::DeletedAndChanged{"P/A", id("a"), false}, "P/A: deleted here, changed by the other side."},
      {c::PutInsideDeleted{"P/X", "P", id("x"), id("p"), true}, "P/X: put inside P here, which the other side deleted."},
      {c::PutInsideDeleted{"P/X", "P", id("x"), id("p"), false},
       "P/X: the other side put it inside P, which was deleted here."},
      {c::PointsAtDeleted{"A", "target", "T", id("a"), id("t"), graph::Side::Ours},
       "A -> T: target points at something that was deleted."},
      {c::BothReordered{"", {}}, "the top of the scene: both reordered what is inside it."},
      {c::BothReordered{"P", id("p")}, "P: both reordered what is inside it."},
      {c::SameNames{"", "Light", {id("a"), id("b"), id("c")}, {}}, "the top of the scene: would hold 3 things named Light."},
      {c::NotAScene{c::kInsideItself},
       "The combined scene is not a scene (something is inside itself, or inside nothing). This is a mistake in Tarnel."},
      {c::NotAScene{c::kPointsAtNothing},
       "The combined scene is not a scene (something points at what is not there). This is a mistake in Tarnel."},
  };
  // Compares whole sentences, so a change to punctuation or wording has to be made here as well.
  for (const auto& [conflict, text] : cases) EXPECT_EQ(graph::text_of(conflict), text);
}

TEST(SceneTexts, EveryError) {
  // For the last three kinds the caller passes a fragment, and the error adds the opening words
  // and the final full stop. A fragment that brings its own full stop would end up with two. Graph
  // errors build their sentence from the ids alone, and the two cannot_hold() functions return
  // ready-made errors of the "not yet" kind.
  const std::pair<SceneError, std::string> cases[] = {
      {SceneError::graph(GraphError::duplicate_id(id("a"))), "Two things in the scene have the id a."},
      {SceneError::graph(GraphError::missing_parent(id("c"), id("x"))), "c is inside x, which is not in the scene."},
      {SceneError::graph(GraphError::cycle(id("a"))), "a would be inside itself."},
      {SceneError::graph(GraphError::unknown_id(id("q"))), "Nothing in the scene has the id q."},
      {SceneError::unreadable("it is not text"), "The scene cannot be read: it is not text."},
      {SceneError::over_limit("bytes in one .glb"), "The scene has more than Tarnel will read: bytes in one .glb."},
      {SceneError::not_yet("a scene of kind 8"), "Tarnel cannot read this yet: a scene of kind 8."},
      {gltf::cannot_hold(), "Tarnel cannot read this yet: a combined scene that a glTF file cannot hold as it is."},
      {unity::cannot_hold(), "Tarnel cannot read this yet: a combined scene that a Unity file cannot hold as it is."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(SceneEntry, KindsWithoutAReaderAnswerNotYet) {
  // An empty JSON object serves as the input throughout: the glTF reader accepts it, while the
  // Roblox, Godot and Unity readers each refuse it in their own words.
  const platform::Bytes bytes = {'{', '}'};
  // The kinds 0 and 8 lie just outside the range 1 to 7 that the two tests of this group send to a
  // reader.
  for (std::uint8_t kind : {0, 8}) {
    const std::string text = "Tarnel cannot read this yet: a scene of kind " + std::to_string(kind) + ".";
    EXPECT_EQ(read_graph(kind, bytes).error().to_string(), text);
    // The kind is refused even though base, ours and theirs are equal, so an unknown kind is not
    // let through by a shortcut for unchanged files.
    EXPECT_EQ(merge_file(kind, bytes, bytes, bytes).error().to_string(), text);
  }
  // Both Roblox kinds reach the Roblox reader, which tells the forms apart by the bytes.
  for (std::uint8_t kind : {1, 2}) {
    EXPECT_EQ(read_graph(kind, bytes).error().to_string(), "The scene cannot be read: a file that is not a Roblox file.");
    // The three inputs differ from one another, so no side can be taken over unread because it
    // equals the base or the other side.
    const platform::Bytes ours = {'a'}, theirs = {'b'};
    EXPECT_EQ(merge_file(kind, bytes, ours, theirs).error().to_string(),
              "The scene cannot be read: a file that is not a Roblox file.");
  }
  // Kinds 6 and 7 both take this input, in contrast to the Roblox kinds above.
  EXPECT_TRUE(read_graph(6, bytes));
  EXPECT_TRUE(read_graph(7, bytes));  // the bytes choose .gltf within the family
  auto m = merge_file(6, bytes, bytes, bytes);
  ASSERT_TRUE(m);
  // With nothing changed on either side, the merge has to give back the input bytes and not a
  // rewritten form of them.
  EXPECT_EQ(*m->merged(), bytes);
  const platform::Bytes broken = {'['};
  EXPECT_FALSE(merge_file(7, broken, bytes, bytes));  // a base that does not parse fails even when ours = theirs
}

TEST(SceneEntry, GodotAndUnityKindsGoToTheirReaders) {
  // Each of the three samples is a small complete file that describes exactly one thing, which is
  // what the size check in the loop relies on.
  const std::string scene = "[gd_scene format=3]\n\n[node name=\"R\" type=\"Node\"]\n";
  const std::string resource = "[gd_resource type=\"Theme\" format=3]\n\n[resource]\n";
  const std::string unity = "%YAML 1.1\n%TAG !u! tag:unity3d.com,2011:\n--- !u!1 &1\nGameObject:\n  m_Name: A\n";
  // The first pair is written out with its type because the braces after it cannot be deduced;
  // they take their type from it.
  for (const auto& [kind, text] : {std::pair<std::uint8_t, std::string>{3, scene}, {4, resource}, {5, unity}}) {
    const platform::Bytes bytes(text.begin(), text.end());
    auto g = read_graph(kind, bytes);
    // Stops before g is dereferenced, and prints the reader's error when the sample is refused.
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->entities.size(), 1u);
    auto m = merge_file(kind, bytes, bytes, bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m->merged(), bytes);
  }
  const platform::Bytes braces = {'{', '}'};
  // The same two bytes fail differently for each reader, which shows that kind 3 and kind 5 reach
  // different code. The Unity text speaks of the last line because the input does not end in a
  // line feed.
  EXPECT_EQ(read_graph(3, braces).error().to_string(), "The scene cannot be read: a line that is neither a tag nor name = value.");
  EXPECT_EQ(read_graph(5, braces).error().to_string(), "The scene cannot be read: its last line is cut short.");
}

}  // namespace
}  // namespace tarnel::scene
