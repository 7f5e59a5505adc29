/*
 * Runs tidy_formatting on B's work and checks both outcomes: a save of its own when the formatter
 * changed a named file, and no save and no word otherwise. SetUp leaves B on a work without a
 * head; a test then sets the formatter on the shared context, opens a desk, runs the call, and
 * reads the head back from B's folder.
 */
#include "verbs/ossel/ship/tidy_formatting.h"

#include <gtest/gtest.h>

#include "verbs/commit.h"
#include "verbs/ossel/ship/ship_team.h"

namespace tarnel::verbs::ossel::ship {
namespace {

using testing::kWork;
using testing::open_desk;

// B's work, begun on main, with no save yet; main's code.lua is "x  =  1".
class TidyFormattingTest : public testing::ShipTeam {
 protected:
  void SetUp() override {
    ShipTeam::SetUp();
    if (IsSkipped()) return;
    desk::Desk desk = open_desk(*context_);
    work_at(desk, std::nullopt);
    ASSERT_TRUE(desk.save_local_state("start"));
  }

  void formatter(std::string run, std::optional<std::vector<std::string>> paths) {
    context_->project.format = project::Formatter{project::Format{std::move(run), {"lua"}, std::move(paths)}, std::nullopt};
  }

  std::optional<cas::Hash32> work_head() {
    return tarnel::ossel::Local::read(team_.b_folder()).value().works.at(std::string(kWork)).head;
  }
};

TEST_F(TidyFormattingTest, WhatTheFormatterChangedIsSavedOnItsOwn) {
  // The sed expression squeezes a run of spaces into one, so "x  =  1" becomes "x = 1" and there
  // is a real change to save.
  formatter("sed -i 's/  */ /g'", std::vector<std::string>{"code.lua"});
  desk::Desk desk = open_desk(*context_);
  ASSERT_TRUE(tidy_formatting(desk, kWork));
  const std::optional<cas::Hash32> head = work_head();
  ASSERT_TRUE(head);
  EXPECT_EQ(desk.ossel.commit(*head).value().message, kTidySubject);
  EXPECT_EQ(team_.lines.back(), "✓ Tidied the code formatting.");
}

TEST_F(TidyFormattingTest, NothingIsSavedOrSaidWhenNothingWasFormattedOrNothingChanged) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> paths;
    const char* run;
  };
  // The first two cases keep the sed that would change code.lua, so an empty head there shows that
  // without named paths nothing is formatted. The third does name the file, but "true" succeeds
  // without touching it.
  const std::vector<Case> cases = {
      {"no paths named", std::nullopt, "sed -i 's/  */ /g'"},
      {"an empty list of paths", std::vector<std::string>{}, "sed -i 's/  */ /g'"},
      {"the formatter changes nothing", std::vector<std::string>{"code.lua"}, "true"},
  };
  for (const Case& c : cases) {
    formatter(c.run, c.paths);
    desk::Desk desk = open_desk(*context_);
    ASSERT_TRUE(tidy_formatting(desk, kWork)) << c.what;
    EXPECT_EQ(work_head(), std::nullopt) << c.what;
    EXPECT_TRUE(team_.lines.empty()) << c.what;
  }
}

}  // namespace
}  // namespace tarnel::verbs::ossel::ship
