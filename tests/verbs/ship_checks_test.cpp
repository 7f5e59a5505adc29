/*
 * Covers what happens when a project's checks cannot run for want of a tool, and when they do run.
 * The first test calls missing_tools_error directly and compares the message, hints and data for
 * several mixes of checks and tools. The other two go through ship() as a whole, looking at the
 * remote to see whether main moved and at the spoken lines to see which warnings were given. Each
 * test starts in Ana's clone on a fresh branch that has not been pushed.
 */
#include "verbs/ship_checks.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "verbs/ship.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using project::Check;
using testing::GameTeam;

class ChecksBeforeShipping : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    team_.sh(ana_, "git checkout -q -b ana/cookie-jar");
  }
  GameTeam team_;
  fs::path ana_;
};

// One row of the table: the checks and surroundings to put in, then the exact error expected out.
struct MissingToolsCase {
  const char* label;
  std::vector<Check> checks;
  // Whether the folder holds an aftman.toml. With one, the hint names the install command instead
  // of asking for the tool by name.
  bool aftman;
  context::Mode mode;
  std::string message;
  std::vector<std::string> hints;
  std::vector<error_data::UnrunCheck> data;
};

TEST_F(ChecksBeforeShipping, MissingToolsAreNamedOnceWithTheWaysOn) {
  const std::string saved = "Your work is saved, and main is untouched.";
  const MissingToolsCase cases[] = {
      {"one check",
       {Check::command("Lint", "selene src", "selene")},
       false,
       context::Mode::CommandLine,
       "Not shipped: the Lint check could not run, because selene is not installed on this computer.",
       {saved, "Install selene first, then ship again.", "To ship without that check: tarnel ship --unchecked"},
       {{"Lint", "selene"}}},
      {"two checks, one tool, an installer",
       {Check::command("Lint", "selene src", "selene"), Check::command("Style", "selene --style src", "selene")},
       true,
       context::Mode::CommandLine,
       "Not shipped: the Lint check and the Style check could not run, because selene is not installed on this "
       "computer.",
       {saved, "Install it first: aftman install", "To ship without those checks: tarnel ship --unchecked"},
       {{"Lint", "selene"}, {"Style", "selene"}}},
      {"an agent, two tools, a check without one",
       {Check::command("Build", "rojo build", "rojo"), Check::command("Lint", "selene src", "selene"),
        Check::command("Docs", "make docs", std::nullopt)},
       false,
       context::Mode::Agent,
       "Not shipped: the Build check, the Lint check and the Docs check could not run, because rojo and selene are "
       "not installed on this computer.",
       {saved, "Install rojo and selene first, then ship again.",
        "To ship without those checks: the \"ship\" tool with unchecked: true. Ask the user first: nothing will have "
        "verified the work."},
       {{"Build", "rojo"}, {"Lint", "selene"}, {"Docs", ""}}},
  };
  for (const MissingToolsCase& one : cases) {
    SCOPED_TRACE(one.label);
    // The rows share one folder, so a file left by an earlier row has to go first. Removing a file
    // that is not there is not an error.
    fs::remove(ana_ / "aftman.toml");
    if (one.aftman) team_.write(ana_, "aftman.toml", "[tools]\n");
    context::Context context = team_.open(ana_, one.mode);
    TarnelError error = missing_tools_error(context, one.checks);
    EXPECT_EQ(error.message(), one.message);
    EXPECT_EQ(error.hints(), one.hints);
    EXPECT_EQ(error.kind(), ErrorKind::ToolsMissing);
    EXPECT_EQ(error.data(), ErrorData(error_data::UnrunChecks{one.data}));
  }
}

// A Roblox project that names no checks gets checks whose tools (rojo,
// selene, StyLua) this computer does not have.
TEST_F(ChecksBeforeShipping, ChecksWhoseToolIsMissingStopTheShipUnlessToldToGoOn) {
  // The refusal depends on these tools being absent. Where one is installed the expected message
  // would not hold, so the test is skipped and does not fail.
  for (const char* tool : {"rojo", "selene", "stylua"}) {
    if (testing::has_tool(tool)) GTEST_SKIP() << tool << " is installed here";
  }
  team_.write(ana_, "default.project.json", "{\"name\":\"Jar\",\"tree\":{\"$path\":\"src\"}}\n");
  team_.write(ana_, "src/jar.luau", "return 1\n");
  team_.write(ana_, "selene.toml", "std = \"roblox\"\n");
  std::string main_before = team_.sh(team_.remote(), "git rev-parse main");

  context::Context context = team_.open(ana_);
  auto refused = ship(context, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::ToolsMissing);
  EXPECT_EQ(refused.error().message(),
            "Not shipped: the Build check and the Lint check could not run, because rojo and selene are not "
            "installed on this computer.");
  EXPECT_EQ(team_.sh(team_.remote(), "git rev-parse main"), main_before);
  // The refused ship still backs up the work: the branch, never pushed by the test, is on the
  // remote at Ana's latest commit, while main has not moved.
  EXPECT_EQ(team_.sh(team_.remote(), "git rev-parse ana/cookie-jar"), team_.sh(ana_, "git rev-parse HEAD"));

  // Clears the lines of the refused ship, so that the searches below can only match what the
  // second one says.
  team_.said().clear();
  ShipArgs unchecked;
  unchecked.unchecked = true;
  ShipOutcome outcome = ship(context, unchecked).value();
  EXPECT_TRUE(outcome.shipped);
  std::string said = team_.said_text();
  // With unchecked set, the same situation becomes a warning for the skipped check and the ship
  // goes on.
  EXPECT_NE(said.find("! Build check skipped: rojo is not installed on this computer."), std::string::npos) << said;
  EXPECT_NE(said.find("! No checks ran, so nothing has verified that the game still builds."), std::string::npos);
}

TEST_F(ChecksBeforeShipping, PassedCommandsVerifyTheWorkAndNoWarningIsSaid) {
  team_.write(ana_, "tarnel.json", "{\"checks\":[{\"name\":\"Build\",\"run\":\"echo built\"}]}\n");
  context::Context context = team_.open(ana_);
  ASSERT_TRUE(ship(context, {}).value().shipped);
  std::string said = team_.said_text();
  EXPECT_NE(said.find("✓ Build check passed ("), std::string::npos) << said;
  // One check that ran and passed is enough to keep the general warning away.
  EXPECT_EQ(said.find("No checks ran"), std::string::npos) << said;
}

}  // namespace
}  // namespace tarnel::verbs
