// The built tarnel program in a folder of a game kept on the hosted backend.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command.h"
#include "ossel/head.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;

// A game folder that holds a hosted head file and has no git repository or server behind it. The
// tests run the program from inside it, so what they check has to be decided from local files
// alone.
class HostedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.make_folder("bin");
    scratch_.make_folder("game/levels/forest");
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on with a folder
    // that is not a hosted game.
    ASSERT_TRUE(ossel::write_head(
        scratch_ / "game", *tolva_client::Address::parse("tarnel://tolva.example/team/game")));
  }

  // Runs tarnel with nothing on PATH, so that no git can be run.
  Ran run(const std::vector<std::string>& args, const fs::path& folder) const {
    process::Command command;
    command.program = testing::tarnel_program();
    command.args = args;
    command.in_folder(folder)
        .set_env("PATH", (scratch_ / "bin").string())
        .set_env("TARNEL_HOME", (scratch_ / "home").string());
    return testing::run_captured(command);
  }

  testing::ScratchFolder scratch_;
};

TEST_F(HostedFolder, AHeadFromANewerTarnelIsRefused) {
  // This replaces the head that SetUp wrote with one whose format is 2, keeping the same address,
  // so the format is what gets refused.
  scratch_.write("game/.tarnel/head",
                 "{\"format\": 2, \"game\": \"tarnel://tolva.example/team/game\"}\n");
  Ran ran = run({"who"}, scratch_ / "game");
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(
      ran.err,
      "This game was set up by a newer Tarnel than this one.\nUpdate Tarnel, then try again.\n");
}

// The command runs one folder below the top, yet the file must appear at the top. The version
// given as 0.4.0 is written as v0.4.0.
TEST_F(HostedFolder, PinWritesTheVersionAtTheHostedGamesTop) {
  Ran ran = run({"pin", "0.4.0"}, scratch_ / "game/levels");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(testing::shell_output(
                "cat " + testing::shell_quote((scratch_ / "game/.tarnel-version").string())),
            "v0.4.0\n");
}

TEST_F(HostedFolder, MovingAHostedGameOntoTheHostedBackendIsRefusedWithoutGit) {
  // With --yes given, the refusal cannot come from a missing confirmation.
  Ran ran = run({"migrate-ossel", "tarnel://tolva.example/team/other", "--yes"}, scratch_ / "game");
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_EQ(ran.err, "This game is on Tarnel Ossel already.\n");
  EXPECT_FALSE(fs::exists(scratch_ / "game/.tarnel/git-before"));
}

}  // namespace
}  // namespace tarnel::cli
