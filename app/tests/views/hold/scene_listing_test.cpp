// Listing the scenes of real engine projects and their objects, as the
// hold dialog lists them, and the hold targets made of what they list.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/dialogs/choices.h"
#include "app/work/views.h"
#include "cas/types.h"
#include "scene/graph/part_path.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::app::views::hold {
namespace {

namespace fs = std::filesystem;

TEST(SceneListing, TheUnityProjectsScenesAndNothingFromItsGeneratedFolders) {
  TARNEL_REQUIRE_SHARED_DATA(project, "engines/unity/OldPhysics2D");
  const auto found = work::scene_files(project);
  EXPECT_TRUE(std::ranges::is_sorted(found));
  const auto unity = std::ranges::count_if(found, [](const std::string& path) { return path.ends_with(".unity"); });
  EXPECT_EQ(unity, 94);
  for (const auto& path : found) {
    EXPECT_FALSE(path.starts_with("Library/") || path.starts_with("Temp/") || path.find("/.") != std::string::npos) << path;
  }
}

// Every object of every scene of the Godot demos and of the largest Unity
// scenes names a hold target that splits back into exactly its parts.
TEST(SceneListing, EveryListedObjectMakesHoldTargetsThatSplitBackByteForByte) {
  TARNEL_REQUIRE_SHARED_DATA(engines, "engines");
  std::vector<std::pair<fs::path, std::string>> scenes;
  for (const fs::path& root : {engines / "godot/2d", engines / "unity/OldPhysics2D"}) {
    for (const auto& path : work::scene_files(root)) scenes.emplace_back(root, path);
  }
  ASSERT_GT(scenes.size(), 100u);
  std::size_t objects = 0;
  for (const auto& [root, path] : scenes) {
    auto listed = work::scene_objects(root, path);
    ASSERT_TRUE(listed) << path << ": " << listed.error().message;
    for (const auto& object : *listed) {
      ++objects;
      ASSERT_FALSE(object.path.empty()) << path;
      EXPECT_TRUE(std::ranges::is_sorted(object.props)) << path << " " << object.path;
      const std::string whole = dialogs::whole_target(path, object.path);
      const auto parts = cas::split_lock_detail(whole);
      ASSERT_EQ(parts.path, path);
      ASSERT_EQ(parts.part, std::optional<std::string_view>(object.path)) << whole;
      EXPECT_FALSE(parts.detail) << whole;
      for (const auto& prop : object.props) {
        const std::string target = dialogs::prop_target(path, object.path, prop);
        const auto split = cas::split_lock_detail(target);
        ASSERT_EQ(split.part, std::optional<std::string_view>(object.path)) << target;
        ASSERT_TRUE(split.detail) << target;
        EXPECT_EQ(scene::graph::decode_prop(*split.detail), prop) << target;
      }
    }
  }
  EXPECT_GT(objects, 1000u);
}

TEST(SceneListing, TheWalkStopsAtItsEntryBudget) {
  testing::ScratchFolder game;
  // More scene files than the walk may visit: it stops at the budget.
  for (int i = 0; i < 25'100; ++i) std::ofstream(game / ("s" + std::to_string(i) + ".tscn"));
  EXPECT_EQ(work::scene_files(game.path()).size(), 25'000u);
}

TEST(SceneListing, AFileOfExactlyTheLimitIsReadAndOneByteMoreIsNot) {
  testing::ScratchFolder game;
  for (const auto& [name, size] : {std::pair{"at.tscn", work::kMaxListedScene}, {"over.tscn", work::kMaxListedScene + 1}}) {
    std::ofstream file(game / name, std::ios::binary);
    file << "[gd_scene format=3]\n";
    file.seekp(static_cast<std::streamoff>(size - 1));
    file.put('\n');
  }
  const auto at = work::scene_objects(game.path(), "at.tscn");
  EXPECT_TRUE(at || at.error().message != "at.tscn is too large to list its parts.");
  EXPECT_EQ(work::scene_objects(game.path(), "over.tscn").error().message, "over.tscn is too large to list its parts.");
}

}  // namespace
}  // namespace tarnel::app::views::hold
