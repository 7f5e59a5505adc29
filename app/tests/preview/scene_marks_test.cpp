// Marks from versions of glTF scenes written by hand: what changed, what
// was added or removed, what clashes, and what a changed material marks.
#include "app/preview/scene_marks.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::app::preview::marks {
namespace {

// A scene with a root node holding nodes "a" (with the mesh) and "b"; the
// texts go into node a, node b and the material as further members.
struct Scene {
  std::string a_name = "a", a_more, b_more, material_more, more_nodes;
};

Scene with(std::string Scene::*member, std::string text) {
  Scene scene;
  scene.*member = std::move(text);
  return scene;
}

std::string gltf(const Scene& scene = {}) {
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
         R"("nodes":[{"name":"root","children":[1,2]},{"name":")" + scene.a_name + R"(","mesh":0)" + scene.a_more +
         R"(},{"name":"b")" + scene.b_more + "}" + scene.more_nodes +
         R"(],"meshes":[{"primitives":[{"attributes":{},"material":0}]}],)"
         R"("materials":[{"name":"red")" + scene.material_more + "}]}";
}

Bytes bytes(const std::string& text) { return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

std::vector<std::pair<Mark, std::uint64_t>> rows(const Marks& marks) {
  std::vector<std::pair<Mark, std::uint64_t>> out;
  for (const auto& row : marks.rows) out.emplace_back(row.mark, row.count);
  return out;
}

std::size_t marked(const Marks& marks, Mark mark) {
  return static_cast<std::size_t>(std::count_if(marks.things.begin(), marks.things.end(),
                                                [mark](const Thing& thing) { return thing.mark == mark; }));
}

using Rows = std::vector<std::pair<Mark, std::uint64_t>>;

TEST(MarksBetween, AChangedNodeIsChangedOnBothSidesAndKeepsItsSpot) {
  auto marks = between("m.gltf", bytes(gltf()), bytes(gltf(with(&Scene::b_more, R"(,"translation":[1,0,0])"))));
  ASSERT_TRUE(marks);
  const auto& [before, after] = *marks;
  EXPECT_EQ(rows(before), (Rows{{Mark::Changed, 1}}));
  EXPECT_EQ(rows(after), rows(before));
  EXPECT_EQ(marked(after, Mark::Changed), 1u);
  ASSERT_EQ(before.things.size(), after.things.size());
  for (std::size_t i = 0; i < before.things.size(); ++i) EXPECT_EQ(before.things[i].spot, after.things[i].spot);
  EXPECT_FALSE(before.paths.empty());
}

// glTF things are known by their names, so a renamed node is another one.
TEST(MarksBetween, ARenamedGltfNodeIsRemovedAndAdded) {
  auto marks = between("m.gltf", bytes(gltf()), bytes(gltf(with(&Scene::a_name, "renamed"))));
  ASSERT_TRUE(marks);
  EXPECT_EQ(rows(marks->first), (Rows{{Mark::Removed, 1}}));
  EXPECT_EQ(rows(marks->second), (Rows{{Mark::Added, 1}}));
}

TEST(MarksBetween, AddedRemovedAndAbsentVersions) {
  const std::string one = gltf(), two = gltf(with(&Scene::more_nodes, R"(,{"name":"c"})"));
  auto marks = between("m.gltf", bytes(one), bytes(two));
  ASSERT_TRUE(marks);
  EXPECT_EQ(rows(marks->second), (Rows{{Mark::Added, 1}}));
  // Where the newer version has no file, every older thing is removed.
  auto gone = between("m.gltf", bytes(one), std::nullopt);
  ASSERT_TRUE(gone);
  EXPECT_EQ(marked(gone->first, Mark::Removed), gone->first.things.size());
  EXPECT_TRUE(gone->second.things.empty());
  // Not a scene, or not a kind that is marked: no marks at all.
  EXPECT_FALSE(between("m.gltf", bytes("{"), bytes(one)));
  EXPECT_FALSE(between("m.tscn", bytes(one), bytes(one)));
}

TEST(MarksBetween, AChangedMaterialMarksTheNodesThatUseItButCountsOnlyItself) {
  auto marks = between("m.gltf", bytes(gltf()), bytes(gltf(with(&Scene::material_more, R"(,"doubleSided":true)"))));
  ASSERT_TRUE(marks);
  const auto& after = marks->second;
  EXPECT_EQ(rows(after), (Rows{{Mark::Changed, 1}}));
  // The material itself, and node a, which draws the mesh that uses it.
  EXPECT_EQ(marked(after, Mark::Changed), 2u);
  std::size_t shown_changed = 0;
  for (const auto& thing : after.things) shown_changed += thing.shown && thing.mark == Mark::Changed;
  EXPECT_EQ(shown_changed, 1u);
}

TEST(MarksClash, BothSidesChangesAreCombinedOrClash) {
  const std::string base = gltf();
  // Mine and theirs change different properties of b: the merge combines them.
  auto combined = clash("m.gltf", bytes(base), bytes(gltf(with(&Scene::b_more, R"(,"extras":{"x":1})"))),
                        bytes(gltf(with(&Scene::b_more, R"(,"translation":[1,0,0])"))));
  ASSERT_TRUE(combined);
  EXPECT_EQ(rows(combined->first), (Rows{{Mark::Changed, 1}}));
  EXPECT_TRUE(combined->first.paths.empty());
  // Both set the same property of b differently: it clashes, and the merge says why.
  auto clashing = clash("m.gltf", bytes(base), bytes(gltf(with(&Scene::b_more, R"(,"translation":[1,0,0])"))),
                        bytes(gltf(with(&Scene::b_more, R"(,"translation":[2,0,0])"))));
  ASSERT_TRUE(clashing);
  EXPECT_EQ(marked(clashing->first, Mark::Clashing), 1u);
  EXPECT_EQ(marked(clashing->second, Mark::Clashing), 1u);
  EXPECT_EQ(clashing->first.paths.size(), 1u);
  EXPECT_EQ(clashing->first.paths, clashing->second.paths);
  // One side's change alone: theirs on both sides' maps, mine as changed.
  auto one_each = clash("m.gltf", bytes(base), bytes(gltf(with(&Scene::a_more, R"(,"extras":{"m":1})"))),
                        bytes(gltf(with(&Scene::b_more, R"(,"extras":{"t":1})"))));
  ASSERT_TRUE(one_each);
  EXPECT_EQ(rows(one_each->first), (Rows{{Mark::Changed, 1}, {Mark::Theirs, 1}}));
  // Both deleting one thing agree; it is in neither side to mark.
  auto deleted = clash("m.gltf", bytes(base), bytes(gltf(with(&Scene::a_name, "x"))), bytes(gltf(with(&Scene::a_name, "x"))));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(marked(deleted->first, Mark::Removed), 0u);
}

TEST(MarksLegend, ListsAHundredPathsAndCountsTheRest) {
  Version version;
  std::vector<std::string> paths;
  for (int i = 0; i < 150; ++i) paths.push_back("path " + std::to_string(i));
  paths[0] = std::string(300, 'x');
  auto marks = version.marked({}, paths);
  EXPECT_EQ(marks.paths.size(), 100u);
  EXPECT_EQ(marks.more, 50u);
  EXPECT_EQ(marks.paths[0], std::string(240, 'x') + "\u2026");
  EXPECT_TRUE(marks.rows.empty());
}

}  // namespace
}  // namespace tarnel::app::preview::marks
