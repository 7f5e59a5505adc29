// The inspections on real engine projects, committed to a repository made
// in the test: clean as published, then with the faults that teams really
// ship planted one by one.

#include <gtest/gtest.h>

#include "support/problem_lists.h"

#include "inspect/files.h"
#include "inspect/inspect.h"
#include "support/git_sandbox.h"
#include "support/test_data.h"

namespace tarnel::inspect {
namespace {

using testing::keys_of;

namespace fs = std::filesystem;
using testing::GitSandbox;
using testing::shell_quote;

class RealEngines : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }

  // A game folder holding the shared projects as `name/`, committed.
  fs::path game_with(const fs::path& data, const std::vector<std::pair<std::string, std::string>>& projects) {
    fs::path game = sandbox_.init("game");
    for (const auto& [from, name] : projects) {
      sandbox_.sh(game, "cp -R " + shell_quote((data / from).string()) + " " + shell_quote(name) +
                            " && chmod -R u+w " + shell_quote(name));
    }
    sandbox_.commit_all(game, "the game");
    return game;
  }
  std::vector<Problem> problems_at_head(const fs::path& game) {
    git::Git git(game, false);
    std::vector<Inspection> inspections = project_inspections(game);
    std::string head = git.sha("HEAD").value();
    Files files = Files::of_commit(git, head, inspections).value();
    std::vector<Problem> all;
    for (const Inspection& inspection : inspections) {
      std::vector<Problem> found = inspect(inspection, files);
      all.insert(all.end(), found.begin(), found.end());
    }
    return all;
  }
  GitSandbox sandbox_;
};

TEST_F(RealEngines, UnityProjectCleanThenWithEachFault) {
  TARNEL_REQUIRE_SHARED_DATA(data, "engines/unity");
  fs::path game = game_with(data, {{"OldPhysics2D", "Physics"}});
  std::vector<Inspection> inspections = project_inspections(game);
  ASSERT_EQ(inspections.size(), 2u);
  EXPECT_EQ(inspections[1], Inspection::of_engine(Engine::Unity, {"Physics"}));
  EXPECT_EQ(keys_of(problems_at_head(game)), std::vector<std::string>{});

  // A .meta lost, one left behind, a copy that kept its GUID, a saved
  // Library folder, and two names one but for capitals.
  fs::path assets = game / "Physics" / "Assets";
  std::string scene = sandbox_.sh(game, "cd Physics/Assets && find Scenes -name '*.unity' | sort | head -1");
  ASSERT_FALSE(scene.empty());
  scene.pop_back();
  sandbox_.sh(game, "cd Physics/Assets && rm " + shell_quote(scene + ".meta") +
                        " && cp Scenes.meta Copied.txt.meta && echo text > Copied.txt"
                        " && echo orphan > Gone.png.meta"
                        " && mkdir -p ../Library && echo cache > ../Library/ArtifactDB"
                        " && echo a > Readme.TXT && cp Scenes.meta Readme.TXT.meta"
                        " && echo b > README.txt && cp Scenes.meta README.txt.meta");
  sandbox_.commit_all(game, "faults");
  std::vector<std::string> keys = keys_of(problems_at_head(game));
  std::string guid = sandbox_.sh(game, "sed -n 's/^guid: //p' Physics/Assets/Scenes.meta | tr -d '\\r\\n'");
  std::vector<std::string> expected = {
      "case:physics/assets/readme.txt",
      "case:physics/assets/readme.txt.meta",
      "generated:Physics/Library",
      "left:Physics/Assets/Gone.png.meta",
      "meta:Physics/Assets/" + scene,
      "guid:" + guid + ":Physics/Assets/Copied.txt.meta:Physics/Assets/README.txt.meta:"
      "Physics/Assets/Readme.TXT.meta:Physics/Assets/Scenes.meta",
  };
  EXPECT_EQ(keys, expected);
}

TEST_F(RealEngines, GodotProjectsCleanThenWithEachFault) {
  TARNEL_REQUIRE_SHARED_DATA(data, "engines/godot/2d");
  fs::path game = game_with(data, {{"dodge_the_creeps", "dodge"}, {"platformer", "platformer"},
                                   {"role_playing_game", "rpg"}});
  std::vector<Inspection> inspections = project_inspections(game);
  ASSERT_EQ(inspections.size(), 2u);
  EXPECT_EQ(inspections[1], Inspection::of_engine(Engine::Godot, {"dodge", "platformer", "rpg"}));
  EXPECT_EQ(keys_of(problems_at_head(game)), std::vector<std::string>{});

  // An .import lost, a .uid lost, an .import left behind, the editor's own
  // folder saved (forced past the project's .gitignore).
  sandbox_.sh(game, "rm dodge/icon.webp.import dodge/mob.gd.uid && echo x > dodge/gone.png.import"
                    " && mkdir -p rpg/.godot && echo cache > rpg/.godot/uid_cache.bin"
                    " && git add -f rpg/.godot");
  sandbox_.commit_all(game, "faults");
  EXPECT_EQ(keys_of(problems_at_head(game)),
            (std::vector<std::string>{"left:dodge/gone.png.import", "import:dodge/icon.webp",
                                      "uid:dodge/mob.gd", "generated:rpg/.godot"}));
}

}  // namespace
}  // namespace tarnel::inspect
