// What a look tells the release panel and the dialogs: a hosted game's
// address, its channels as the folder last heard of them, the project's
// release targets and its code mirror setting, from real games; and none
// of it for a game kept in git.
#include <gtest/gtest.h>

#include <fstream>

#include "app/work/work.h"
#include "support/game_team.h"
#include "support/releasing_maker.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "support/tolva_server/tolva_server.h"

namespace tarnel::app::work {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ReleaseFacts, AHostedGamesLookBringsItsChannelsTargetsAddressAndMirror) {
  testing::tolva_server::TolvaServer server;
  if (!server.listening()) GTEST_SKIP() << "the test server did not start";
  testing::ScratchFolder scratch;
  const std::string session = server.add_person({"ana", "Ana", "ana@example.com"});
  server.make_game("acme", "town", "ana");
  testing::ReleasingMaker maker(server, scratch.path() / "maker", "acme", "town", session);
  write(scratch.path() / "build" / "run.sh", "#!/bin/sh\necho hi\n");
  // Twice: the channel then serves its second build and has one before it.
  for (int i = 0; i < 2; ++i) {
    write(scratch.path() / "build" / "round.txt", std::to_string(i));
    const testing::Ran released = maker.release(scratch.path() / "build");
    ASSERT_EQ(released.status, 0) << released.out << released.err;
  }
  const fs::path folder = scratch.path() / "maker" / "maker-game";
  const git_bridge::Bridge mirrored{.gutter = false, .mirror = "https://example.com/town.git"};
  ASSERT_TRUE(mirrored.save(folder));

  testing::ScopedEnv env;
  env.set("TARNEL_HOME", (scratch.path() / "maker" / "maker-home").string());
  env.unset("TARNEL_TOLVA_LINK");
  Outcome outcome;
  look(folder, outcome);
  ASSERT_TRUE(outcome.look) << (outcome.problem ? outcome.problem->message : "");
  ASSERT_EQ(outcome.channels.size(), 1u);
  const auto& live = outcome.channels[0];
  EXPECT_EQ(live.name, "live");
  EXPECT_EQ(live.number, 1u) << "one build before this one";
  EXPECT_TRUE(live.has_build_before);
  EXPECT_TRUE(live.is_public);
  EXPECT_EQ(live.targets, std::vector<std::string>{"linux"});
  EXPECT_EQ(live.by, "Ana");
  EXPECT_NE(live.play.find("acme/town"), std::string::npos) << live.play;
  EXPECT_EQ(outcome.targets, std::optional(std::vector<std::string>{"linux"}));
  ASSERT_TRUE(outcome.address);
  EXPECT_EQ(outcome.address->org, "acme");
  EXPECT_EQ(outcome.address->game, "town");
  EXPECT_FALSE(outcome.address->key) << "the game's key stays out of the window";
  EXPECT_EQ(outcome.bridge.mirror, std::optional<std::string>("https://example.com/town.git"));
  EXPECT_FALSE(outcome.bridge.gutter);

  // A project file that no longer says how the game is built: no targets,
  // and the channels are still there.
  write(folder / "tarnel.json", "{}\n");
  Outcome again;
  look(folder, again);
  EXPECT_FALSE(again.targets);
  EXPECT_EQ(again.channels.size(), 1u);
}

TEST(ReleaseFacts, AGameKeptInGitTellsNoneOfIt) {
  TARNEL_REQUIRE_TOOL("git");
  TARNEL_REQUIRE_TOOL("git-lfs");
  testing::GameTeam team;
  const fs::path ana = team.clone("ana", "Ana");
  write(ana / "tarnel.json",
        R"({"release": {"targets": {"linux": {"build": "true", "output": "build", "launch": "run.sh"}}}})"
        "\n");
  Outcome outcome;
  look(ana, outcome);
  ASSERT_TRUE(outcome.look);
  EXPECT_TRUE(outcome.channels.empty());
  EXPECT_FALSE(outcome.targets) << "releases are for hosted games";
  EXPECT_FALSE(outcome.address);
  EXPECT_EQ(outcome.bridge, git_bridge::Bridge{});
}

}  // namespace
}  // namespace tarnel::app::work
