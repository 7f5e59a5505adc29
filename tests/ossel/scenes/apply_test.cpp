// Settling scene clashes by parts on real engine files: the chosen side
// wins at every clash, what only one side changed stays, and flipping the
// side flips the winners.
#include "ossel/scenes/apply.h"

#include <gtest/gtest.h>

#include <set>

#include "json/json.h"
#include "scene/entry.h"
#include "support/gltf_samples.h"
#include "support/scene_text.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::ossel::scenes {
namespace {

namespace graph = scene::graph;
using platform::Bytes;
using tarnel::testing::replaced;

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Gives an empty optional both when the entity is missing and when it lacks the property.
// Comparing two results therefore treats adding or removing a property as a change like any other.
std::optional<graph::PropValue> prop(const graph::SceneGraph& g, const graph::EntityId& id, const std::string& name) {
  const graph::Entity* e = g.get(id);
  if (!e) return std::nullopt;
  const graph::PropValue* value = e->props.find(name);
  return value ? std::optional(*value) : std::nullopt;
}

// Where the result breaks the rule "the chosen side at a clash, else the
// side that changed", one line each.
std::vector<std::string> broken_rules(std::uint8_t kind, const Bytes& base, const Bytes& chosen, const Bytes& other,
                                      const Bytes& result) {
  // All four byte strings must be readable as this kind, since the graphs are dereferenced at
  // once. A caller has to check that there is a result before passing it in.
  const graph::SceneGraph b = *scene::read_graph(kind, base), c = *scene::read_graph(kind, chosen),
                          o = *scene::read_graph(kind, other), r = *scene::read_graph(kind, result);
  std::vector<std::string> broken;
  for (const auto& [id, entity] : c.entities) {
    if (!b.contains(id) && !r.contains(id)) broken.push_back("lost the chosen side's new " + id.str());
    // Properties are compared only for entities that all four graphs have. Something deleted on
    // one side is passed over here, and the test for deletions looks at the text itself.
    if (!b.contains(id) || !o.contains(id) || !r.contains(id)) continue;
    std::set<std::string> names;
    // Names are gathered from both sides, so a property that just one side added or removed is
    // compared too.
    for (const auto* side : {&c, &o}) {
      for (const auto& [name, value] : side->get(id)->props) names.insert(name);
    }
    for (const std::string& name : names) {
      const auto was = prop(b, id, name), mine = prop(c, id, name), theirs = prop(o, id, name);
      // Here mine is the chosen side, whichever side that was for the caller. With 0.5 in the
      // base, 0.75 chosen and 0.25 on the other side, 0.75 is wanted. If the chosen side still had
      // 0.5, the other side's value is wanted, whether it changed or not.
      const auto want = mine != was ? mine : theirs;
      if (prop(r, id, name) != want) broken.push_back(id.str() + " " + name);
    }
  }
  // The other side lost the clashes, but not its additions: its new entities have to be in the
  // result as well.
  for (const auto& [id, entity] : o.entities) {
    if (!b.contains(id) && !r.contains(id)) broken.push_back("lost the other side's new " + id.str());
  }
  return broken;
}

// The members stand in the order in which apply_scene_changes takes them.
struct Triple {
  Bytes base, mine, theirs;
};

// Settled both ways round: each side wins its own clashes.
void expect_settled_both_ways(std::uint8_t kind, const Triple& t) {
  for (bool theirs_wins : {false, true}) {
    // Only the checker gets the sides as chosen and other. The call below is given mine and theirs
    // in the same places both times, and the flag alone decides who wins.
    const Bytes& chosen = theirs_wins ? t.theirs : t.mine;
    const Bytes& other = theirs_wins ? t.mine : t.theirs;
    auto result = apply_scene_changes(kind, t.base, t.mine, t.theirs, theirs_wins);
    // A fatal failure leaves this helper before the result is dereferenced, but it doesn't end the
    // test that called it.
    ASSERT_TRUE(result) << "theirs wins: " << theirs_wins;
    EXPECT_EQ(broken_rules(kind, t.base, chosen, other, *result), std::vector<std::string>{})
        << "theirs wins: " << theirs_wins;
  }
}

TEST(ApplySceneChanges, RealGodotSceneBothChangedOneValueAndEachSomethingElse) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/godot/2d/dodge_the_creeps");
  const std::string base = tarnel::testing::read_file_text(dir / "main.tscn");
  // Both sides change the wait_time of 0.5, which is the clash. Mine also moves a position and
  // theirs also changes the wait_time of 2.0, and those two must both survive whichever side wins.
  const std::string mine = replaced(replaced(base, "wait_time = 0.5", "wait_time = 0.75"),
                                    "Vector2(240, 450)", "Vector2(240, 500)");
  const std::string theirs = replaced(replaced(base, "wait_time = 0.5", "wait_time = 0.25"),
                                      "wait_time = 2.0", "wait_time = 3.0");
  // The first argument is the scene kind. These tests use 3 for Godot scenes, 5 for Unity scenes,
  // 6 for .gltf text and 7 for .glb files.
  expect_settled_both_ways(3, {bytes_of(base), bytes_of(mine), bytes_of(theirs)});
  auto mine_wins = apply_scene_changes(3, bytes_of(base), bytes_of(mine), bytes_of(theirs), false);
  ASSERT_TRUE(mine_wins);
  // The file keeps its own form: only the three changed lines differ.
  EXPECT_EQ(std::string(mine_wins->begin(), mine_wins->end()), replaced(mine, "wait_time = 2.0", "wait_time = 3.0"));
}

TEST(ApplySceneChanges, RealGodotSceneDeletedOnOneSideAndChangedOnTheOther) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/godot/2d/dodge_the_creeps");
  const std::string base = tarnel::testing::read_file_text(dir / "main.tscn");
  // Must match the file to the letter, since mine is made by taking this passage out. It holds a
  // node and its child, which go together.
  const std::string path_nodes =
      "[node name=\"MobPath\" type=\"Path2D\" parent=\".\" unique_id=694323229]\ncurve = SubResource(\"1\")\n\n"
      "[node name=\"MobSpawnLocation\" type=\"PathFollow2D\" parent=\"MobPath\" unique_id=1080274542]\n\n";
  const std::string mine = replaced(base, path_nodes, "");
  // Theirs changes only the child, MobSpawnLocation, by giving it a progress value.
  const std::string theirs =
      replaced(base, "parent=\"MobPath\" unique_id=1080274542]\n", "parent=\"MobPath\" unique_id=1080274542]\nprogress = 3.0\n");
  const Triple t{bytes_of(base), bytes_of(mine), bytes_of(theirs)};
  auto theirs_wins = apply_scene_changes(3, t.base, t.mine, t.theirs, true);
  ASSERT_TRUE(theirs_wins);
  const std::string kept(theirs_wins->begin(), theirs_wins->end());
  // The parent has to come back along with the changed child, although theirs didn't touch the
  // parent. Without it the child's parent path would lead nowhere.
  EXPECT_NE(kept.find("name=\"MobPath\""), std::string::npos);
  EXPECT_NE(kept.find("progress = 3.0"), std::string::npos);
  // When mine wins the deletion stands, and the change theirs made inside the deleted part goes
  // with it.
  auto mine_wins = apply_scene_changes(3, t.base, t.mine, t.theirs, false);
  ASSERT_TRUE(mine_wins);
  EXPECT_EQ(std::string(mine_wins->begin(), mine_wins->end()).find("MobSpawnLocation"), std::string::npos);
}

TEST(ApplySceneChanges, RealUnitySceneBothRenamedOneThing) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/unity/OldPhysics2D/Assets/Scenes/Colliders");
  const std::string base = tarnel::testing::read_file_text(dir / "BoxCollider2D_Stacked.unity");
  // The line end is part of each search text, so a longer name that begins the same way is not
  // taken for this one.
  const std::string mine = replaced(replaced(base, "m_Name: Ground\n", "m_Name: GroundMine\n"),
                                    "m_Name: Spawner6\n", "m_Name: Spawner6Mine\n");
  const std::string theirs = replaced(replaced(base, "m_Name: Ground\n", "m_Name: GroundTheirs\n"),
                                      "m_Name: Spawner9\n", "m_Name: Spawner9Theirs\n");
  expect_settled_both_ways(5, {bytes_of(base), bytes_of(mine), bytes_of(theirs)});
  // The rule check compares graphs; this looks at the written text too. The name of Ground follows
  // the winner, while the two spawner renames, one from each side, are there both times.
  for (bool theirs_wins : {false, true}) {
    auto settled = apply_scene_changes(5, bytes_of(base), bytes_of(mine), bytes_of(theirs), theirs_wins);
    ASSERT_TRUE(settled);
    const std::string text(settled->begin(), settled->end());
    EXPECT_NE(text.find(theirs_wins ? "m_Name: GroundTheirs\n" : "m_Name: GroundMine\n"), std::string::npos);
    EXPECT_NE(text.find("m_Name: Spawner6Mine\n"), std::string::npos);
    EXPECT_NE(text.find("m_Name: Spawner9Theirs\n"), std::string::npos);
  }
}

TEST(ApplySceneChanges, RealGltfFileSettledEitherWayIsValid) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/gltf");
  auto tools_dir = tarnel::testing::node_tools_dir();
  TARNEL_REQUIRE_NODE_TOOL(transform, "gltf-transform");
  tarnel::testing::GltfTools tools(*tools_dir);
  tarnel::testing::ScratchFolder scratch;
  // The sample goes through the tool once before the edits, so all three versions were written by
  // the same tool and differ by the edits alone.
  ASSERT_TRUE(tools.edit(dir / "functions/TwoCubes.glb", scratch / "base.glb", "copy"));
  // The colours 0.25 and 0.75 clash, and the added node is in mine only. Mine is made in two steps
  // because each call makes one edit.
  ASSERT_TRUE(tools.edit(scratch / "base.glb", scratch / "mine-color.glb", "material-color", "0.25"));
  ASSERT_TRUE(tools.edit(scratch / "mine-color.glb", scratch / "mine.glb", "add-node", "Mine"));
  ASSERT_TRUE(tools.edit(scratch / "base.glb", scratch / "theirs.glb", "material-color", "0.75"));
  const Triple t{scratch.read("base.glb"), scratch.read("mine.glb"), scratch.read("theirs.glb")};
  expect_settled_both_ways(7, t);
  for (bool theirs_wins : {false, true}) {
    auto settled = apply_scene_changes(7, t.base, t.mine, t.theirs, theirs_wins);
    ASSERT_TRUE(settled);
    const std::string name = theirs_wins ? "theirs-won.glb" : "mine-won.glb";
    scratch.write(name, *settled);
    // The validator reads a file, which is why the result is written to the scratch folder first.
    // An empty string means it had nothing to report.
    EXPECT_EQ(tools.validate(scratch / name), "") << name;
  }
}

// The folder's copy of a clash, and either side kept: the node both named
// stays one node, holding the winner's name.
TEST(ApplySceneChanges, RealGltfNodeNamedDifferentlyOnEachSideStaysOneNode) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/gltf");
  const std::string base = tarnel::testing::read_file_text(dir / "core/BoxTextured_glTF/BoxTextured.gltf");
  // The node has no name in the base, so each side adds one. This is a clash over a property that
  // was absent before, on a node that all three versions share.
  auto named = [&](const std::string& name) {
    return replaced(base, "\"mesh\": 0\n", "\"mesh\": 0,\n            \"name\": \"" + name + "\"\n");
  };
  const Triple t{bytes_of(base), bytes_of(named("SameA")), bytes_of(named("SameB"))};
  for (bool theirs_wins : {false, true}) {
    auto settled = apply_scene_changes(6, t.base, t.mine, t.theirs, theirs_wins);
    ASSERT_TRUE(settled) << "theirs wins: " << theirs_wins;
    auto parsed = Json::parse(std::string(settled->begin(), settled->end()));
    ASSERT_TRUE(parsed);
    const Json::Array& nodes = *parsed->get("nodes")->if_array();
    // Still two nodes, as in the base. If the two names had been taken for two different things,
    // there would be one more.
    ASSERT_EQ(nodes.size(), 2u) << "theirs wins: " << theirs_wins;
    // The whole node is compared, so its mesh must still be there beside the winning name.
    EXPECT_EQ(nodes[1].to_string(), std::string("{\"mesh\":0,\"name\":\"") + (theirs_wins ? "SameB" : "SameA") + "\"}");
  }
}

TEST(ApplySceneChanges, WhatCannotBeSettledByPartsGivesNothing) {
  const std::string base = "[gd_scene format=3]\n\n[node name=\"Root\" type=\"Node2D\"]\nvisible = true\n";
  const std::string mine = replaced(base, "true", "false");
  // The side that can't be read is the one that would lose, and that is enough to give nothing:
  // all the versions are needed to tell what changed.
  EXPECT_EQ(apply_scene_changes(3, bytes_of(base), bytes_of(mine), bytes_of("not [ a scene"), false), std::nullopt);
  // The inputs are the readable scene from above, so here it is the kind alone that gives no
  // result.
  for (std::uint8_t kind : {0, 8, 255}) {
    EXPECT_EQ(apply_scene_changes(kind, bytes_of(base), bytes_of(mine), bytes_of(base), false), std::nullopt);
  }
}

}  // namespace
}  // namespace tarnel::ossel::scenes
