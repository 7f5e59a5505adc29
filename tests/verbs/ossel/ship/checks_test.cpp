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
    if (IsSkipped()) return;
    desk::Desk desk = open_desk(*context_);
    h1_ = save(desk, {{"Sky.txt", bytes_of("blue\n")}}, m0_, "Sky");
  }

  void with_checks(std::vector<project::Check> commands) {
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

  cas::Hash32 h1_;
};

TEST_F(ChecksTest, FailedChecksAreNamedInOrderWithTheEndOfTheirOutput) {
  with_checks({project::Check::command("Build", "seq 1 30; exit 1", std::nullopt),
               project::Check::command("Test", "true", std::nullopt),
               project::Check::command("Lint", "echo bad name; exit 2", std::nullopt)});
  auto checked = run_checks(*context_, h1_, m0_, false);
  ASSERT_FALSE(checked);
  const TarnelError& error = checked.error();
  EXPECT_EQ(error.message(), "Not shipped: the Build check and the Lint check did not pass.");
  EXPECT_EQ(error.kind(), ErrorKind::CheckFailed);
  std::string build_tail;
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

}  // namespace
}  // namespace tarnel::verbs::ossel::ship
