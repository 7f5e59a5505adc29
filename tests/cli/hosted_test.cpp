// The built tarnel program in a folder of a game kept on the hosted backend.

#include <gtest/gtest.h>

#include <chrono>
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
using namespace std::chrono_literals;
using testing::Ran;

class HostedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.make_folder("bin");
    scratch_.make_folder("game/levels/forest");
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
    process::Limits limits;
    limits.total = 60s;
    auto ran = process::capture_watched(command, std::nullopt, limits, {});
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message());
    if (!ran) return {};
    return {std::move(ran->stdout_bytes), std::move(ran->stderr_bytes), ran->exit_code};
  }

  testing::ScratchFolder scratch_;
};

TEST_F(HostedFolder, EveryGameCommandOpensItWithoutGitAndSaysItCannotYet) {
  for (const Command& command : commands()) {
    // Catching up, saving, starting and shipping work on hosted games;
    // their own tests run them.
    if (!command.run || command.name == "pin" || command.name == "catch-up" || command.name == "save" ||
        command.name == "start" || command.name == "ship")
      continue;
    std::vector<std::string> args{std::string(command.name)};
    for (std::size_t i = 0; i < command.least; ++i) args.push_back("tree.txt");
    Ran ran = run(args, scratch_ / "game/levels/forest");
    EXPECT_EQ(ran.status, 3) << command.name << ": " << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err,
              "Games kept on Tarnel Ossel cannot do this here yet.\nThis build opens them, but "
              "cannot work on "
              "them yet.\n")
        << command.name;
  }
}

TEST_F(HostedFolder, AHeadFromANewerTarnelIsRefused) {
  scratch_.write("game/.tarnel/head",
                 "{\"format\": 2, \"game\": \"tarnel://tolva.example/team/game\"}\n");
  Ran ran = run({"who"}, scratch_ / "game");
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(
      ran.err,
      "This game was set up by a newer Tarnel than this one.\nUpdate Tarnel, then try again.\n");
}

TEST_F(HostedFolder, PinWritesTheVersionAtTheHostedGamesTop) {
  Ran ran = run({"pin", "0.4.0"}, scratch_ / "game/levels");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(testing::shell_output(
                "cat " + testing::shell_quote((scratch_ / "game/.tarnel-version").string())),
            "v0.4.0\n");
}

}  // namespace
}  // namespace tarnel::cli
