/*
 * Runs the ship's checks on a save of B's and looks at what they refuse, warn of and skip.
 * run_checks gets the version to check, main's commit and whether to go on without missing tools;
 * the result's keep() stores the passes, which lets a later run on the same inputs skip the
 * command. Tests put commands into the context's project with with_checks and read what was told
 * from team_.lines.
 */
#include "verbs/ossel/ship/checks.h"

#include <gtest/gtest.h>

#include "project/checks.h"
#include "text/text.h"
#include "verbs/ossel/ship/ship_team.h"

namespace tarnel::verbs::ossel::ship {
namespace {

using testing::bytes_of;
using testing::open_desk;

// The checks on B's save h1 (a file added over main's m0); the context's
// checks are set by each test as the project file would give them.
class ChecksTest : public testing::ShipTeam {
 protected:
  void SetUp() override {
    ShipTeam::SetUp();
    // GTEST_SKIP in the base class returns only from that SetUp, so this one has to stop by itself
    // while context_ is empty.
    if (IsSkipped()) return;
    desk::Desk desk = open_desk(*context_);
    h1_ = save(desk, {{"Sky.txt", bytes_of("blue\n")}}, m0_, "Sky");
  }

  void with_checks(std::vector<project::Check> commands) {
    // The project's inspections are copied out first and put after the new commands, as the
    // assignment below replaces the whole list.
    std::vector<project::Check> inspections;
    for (const project::Check& check : context_->project.checks) {
      if (check.inspection) inspections.push_back(check);
    }
    commands.insert(commands.end(), inspections.begin(), inspections.end());
    context_->project.checks = std::move(commands);
  }

  bool said(std::string_view line) const {
    return std::find(team_.lines.begin(), team_.lines.end(), line) != team_.lines.end();
  }
  bool said_kept_pass() const {
    return std::ranges::any_of(team_.lines, [](const std::string& line) {
      return line.find("Already passed on this: ") != std::string::npos;
    });
  }
  // Runs the checks on `head` and keeps what passed; whether a kept pass
  // stood in for a check.
  bool ran_with_a_kept_pass(const cas::Hash32& head) {
    team_.lines.clear();
    auto checked = run_checks(*context_, head, m0_, false);
    EXPECT_TRUE(checked) << checked.error();
    // The result is moved from, so keep() uses it up; the passes it stores are what the next run
    // can stand on.
    if (checked) std::move(*checked).keep();
    return said_kept_pass();
  }

  cas::Hash32 h1_;
};

TEST_F(ChecksTest, FailedChecksAreNamedInOrderWithTheEndOfTheirOutput) {
  // Lint runs although Build has failed, so one refusal names both; Test passes and is left out.
  with_checks({project::Check::command("Build", "seq 1 30; exit 1", std::nullopt),
               project::Check::command("Test", "true", std::nullopt),
               project::Check::command("Lint", "echo bad name; exit 2", std::nullopt)});
  auto checked = run_checks(*context_, h1_, m0_, false);
  ASSERT_FALSE(checked);
  const TarnelError& error = checked.error();
  EXPECT_EQ(error.message(), "Not shipped: the Build check and the Lint check did not pass.");
  EXPECT_EQ(error.kind(), ErrorKind::CheckFailed);
  std::string build_tail;
  // Of the thirty lines the last 25 are kept, 6 to 30, under an ellipsis; the loop puts no newline
  // after the last.
  for (int line = 6; line <= 30; ++line) build_tail += std::to_string(line) + (line < 30 ? "\n" : "");
  EXPECT_EQ(text::trim(error.details()), "--- Build ---\n\u2026\n" + build_tail + "\n\n--- Lint ---\nbad name");
  EXPECT_EQ(error.hints(), (std::vector<std::string>{
                               "Your work is saved, and main is untouched. Fix what the check found, then ship again."}));
  EXPECT_EQ(error.data(), ErrorData(error_data::FailedChecks{{"Build", "Lint"}}));
}

TEST_F(ChecksTest, PassingChecksLetTheShipGoOnAndInspectionsReadTheVersionsFromTheStore) {
  with_checks({project::Check::command("Build", "test -f Sky.txt || test -f level.txt", std::nullopt)});
  ASSERT_TRUE(run_checks(*context_, h1_, m0_, false));
  EXPECT_FALSE(said(project::kNothingVerified));
}

TEST_F(ChecksTest, WithNoCommandThatRanTheShipWarnsAndGoesOn) {
  with_checks({});
  ASSERT_TRUE(run_checks(*context_, h1_, m0_, false));
  EXPECT_TRUE(said(project::kNothingVerified));

  team_.lines.clear();
  with_checks({project::Check::command("Build", "true", "no-such-tool-for-tarnel")});
  // The command would pass, but its tool is missing and true lets the ship go on without it, so
  // nothing ran and the warning comes.
  ASSERT_TRUE(run_checks(*context_, h1_, m0_, true));
  EXPECT_TRUE(said(project::kNothingVerified));
}

TEST_F(ChecksTest, AMissingToolRefusesUnlessTheShipGoesWithoutIt) {
  with_checks({project::Check::command("Build", "true", "no-such-tool-for-tarnel")});
  auto checked = run_checks(*context_, h1_, m0_, false);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind(), ErrorKind::ToolsMissing);
  EXPECT_FALSE(said(project::kNothingVerified));
}

TEST_F(ChecksTest, ACheckThatPassedOnTheSameInputsIsNotRunAgain) {
  with_checks({project::Check::command("Build", "test -f Sky.txt", std::nullopt)});
  EXPECT_FALSE(ran_with_a_kept_pass(h1_));
  EXPECT_TRUE(ran_with_a_kept_pass(h1_));
  // Another command, or the version's files changed: it runs again.
  with_checks({project::Check::command("Build", "test -f Sky.txt && true", std::nullopt)});
  EXPECT_FALSE(ran_with_a_kept_pass(h1_));
  desk::Desk desk = open_desk(*context_);
  const cas::Hash32 h2 = save(desk, {{"Sky.txt", bytes_of("grey\n")}}, h1_, "Sky");
  // A check that names no inputs depends on the version's files at large, so a new text in Sky.txt
  // is enough to run it again.
  EXPECT_FALSE(ran_with_a_kept_pass(h2));
  EXPECT_TRUE(ran_with_a_kept_pass(h2));
  // A check that reads only what did not change keeps its pass.
  project::Check level = project::Check::command("Level", "true", std::nullopt);
  level.inputs = {"level.txt"};
  with_checks({level});
  EXPECT_FALSE(ran_with_a_kept_pass(h1_));
  EXPECT_TRUE(ran_with_a_kept_pass(h2));
  // Asked for fresh checks, every check runs.
  context_->fresh_checks = true;
  EXPECT_FALSE(ran_with_a_kept_pass(h2));
}

TEST_F(ChecksTest, APassIsNotKeptWhenWhatTheCheckReadChangedWhileItRan) {
  project::Check build = project::Check::command("Build", "echo changed >> Sky.txt", std::nullopt);
  // The command passes but appends to its own input, so its pass fits no one version of Sky.txt;
  // were it kept, the second run would report it.
  build.inputs = {"Sky.txt"};
  with_checks({build});
  EXPECT_FALSE(ran_with_a_kept_pass(h1_));
  EXPECT_FALSE(ran_with_a_kept_pass(h1_));
}

}  // namespace
}  // namespace tarnel::verbs::ossel::ship
