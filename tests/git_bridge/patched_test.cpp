// Projections after the first are patched from what the last one kept:
// only the changed folders' trees and the new content are written. A
// patched gutter must be exactly the gutter written whole, and must not
// pile up the objects of earlier versions.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "git_bridge/layout.h"
#include "gutter_fixture.h"
#include "platform/file_io.h"
#include "support/processes.h"

namespace tarnel::git_bridge {
namespace {

namespace fs = std::filesystem;
using testing::GutterFolder;

class PatchedGutter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tarnel::testing::has_tool("git")) GTEST_SKIP() << "git is not installed";
  }

  // The root tree and the index as the projection left them.
  std::pair<std::string, std::string> view() {
    return {game_.git("rev-parse HEAD^{tree}"), platform::read_file(game_.git_folder() / "index").value()};
  }

  GutterFolder game_;
};

TEST_F(PatchedGutter, EachStepEqualsTheGutterWrittenWhole) {
  struct Step {
    std::string what;
    std::map<std::string, std::string> files;
  };
  const std::vector<Step> steps = {
      {"first", {{"scripts/player.gd", "a\n"}, {"scripts/ai/enemy.gd", "b\n"}, {"README.md", "c\n"}}},
      {"one line changed", {{"scripts/player.gd", "a2\n"}, {"scripts/ai/enemy.gd", "b\n"}, {"README.md", "c\n"}}},
      {"a new deep folder",
       {{"scripts/player.gd", "a2\n"}, {"scripts/ai/enemy.gd", "b\n"}, {"README.md", "c\n"}, {"x/y/z/w.lua", "d\n"}}},
      {"a folder emptied", {{"scripts/player.gd", "a2\n"}, {"README.md", "c\n"}, {"x/y/z/w.lua", "d\n"}}},
      {"code turned into a picture and back under another name",
       {{"scripts/player.png", "a2\n"}, {"README.md", "c\n"}, {"x/y/z/w2.lua", "d\n"}}},
      {"the same content twice", {{"a.lua", "same\n"}, {"b/a.lua", "same\n"}, {"README.md", "c\n"}}},
      {"no code at all", {{"art/hero.png", "p\n"}}},
      {"code again", {{"scripts/player.gd", "a\n"}, {"a.b/c.cs", "e\n"}, {"a/b.cs", "f\n"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    game_.stand_on(step.files);
    game_.project_ok();
    const auto patched = view();
    fs::remove(game_.git_folder() / "tarnel-kept");
    game_.project_ok();
    EXPECT_EQ(view(), patched);
    EXPECT_EQ(game_.git("status --porcelain --untracked-files=no"), "");
    EXPECT_EQ(game_.git("fsck --full --strict --no-dangling 2>&1; echo $?"), "0\n");
  }
}

TEST_F(PatchedGutter, ObjectsOfAnEarlierVersionGoOneProjectionLater) {
  game_.stand_on({{"scripts/player.gd", "first\n"}, {"scripts/enemy.gd", "same\n"}});
  game_.project_ok();
  const std::string first_blob = game_.git("rev-parse HEAD:scripts/player.gd");
  const std::string first_tree = game_.git("rev-parse HEAD:scripts");
  const auto object_there = [&](std::string id) {
    id.pop_back();
    return fs::exists(game_.git_folder() / "objects" / id.substr(0, 2) / id.substr(2));
  };

  // A git that started reading the first version may still be at it.
  game_.stand_on({{"scripts/player.gd", "second\n"}, {"scripts/enemy.gd", "same\n"}});
  game_.project_ok();
  EXPECT_TRUE(object_there(first_blob));
  EXPECT_TRUE(object_there(first_tree));

  game_.stand_on({{"scripts/player.gd", "third\n"}, {"scripts/enemy.gd", "same\n"}});
  game_.project_ok();
  EXPECT_FALSE(object_there(first_blob));
  EXPECT_FALSE(object_there(first_tree));
  // Commit, root tree, folder tree and two blobs of this version; the same
  // of the one before.
  EXPECT_EQ(game_.git("count-objects -v | grep '^count:'"), "count: 9\n");
}

TEST_F(PatchedGutter, ADamagedKeptFileMeansTheGutterIsWrittenWhole) {
  game_.stand_on({{"scripts/player.gd", "first\n"}});
  game_.project_ok();
  for (const std::string damage :
       {"", "tarnel-kept 2\nroot zz\n", "tarnel-kept 2\ngarbage", "tarnel-kept 1\nroot zz\n"}) {
    tarnel::testing::ScratchFolder::write_file(game_.git_folder() / "tarnel-kept", damage);
    game_.stand_on({{"scripts/player.gd", "again " + std::to_string(damage.size()) + "\n"}});
    game_.project_ok();
    EXPECT_EQ(game_.git("show HEAD:scripts/player.gd"), "again " + std::to_string(damage.size()) + "\n");
    EXPECT_EQ(game_.git("fsck --full --strict --no-dangling 2>&1; echo $?"), "0\n");
  }
}

}  // namespace
}  // namespace tarnel::git_bridge
