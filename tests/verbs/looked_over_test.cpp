/*
 * Checks the gate that ship puts in front of work made by an agent: it reaches main only once a
 * person says they looked it over, or the caller passes looked. Each test starts from a new clone
 * with one unpushed commit. The context's mode or prepared answer decides how the gate responds,
 * and most tests then read the remote to see what landed.
 */
#include "verbs/looked_over.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/scratch_folder.h"
#include "verbs/ship.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// Ana's work "ana/cookie-jar", made by the agent "robo".
class AgentMadeWork : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    // The mark lives in the branch's git config, and the commit below carries no trailer, so the
    // agent's name can come only from here.
    team_.sh(ana_, "git checkout -q -b ana/cookie-jar && git config branch.ana/cookie-jar.tarnel-agent robo");
    team_.write(ana_, "jar.txt", "a jar\n");
    team_.commit_all(ana_, "Make a jar");
    main_before_ = team_.sh(team_.remote(), "git rev-parse main");
  }

  // Main standing still is not enough: the work's own branch could have been pushed without it, so
  // that ref must be missing too.
  void expect_nothing_pushed() {
    EXPECT_EQ(team_.sh(team_.remote(), "git rev-parse main"), main_before_);
    EXPECT_FALSE(team_.try_sh(team_.remote(), "git rev-parse -q --verify refs/heads/ana/cookie-jar"));
  }

  GameTeam team_;
  fs::path ana_;
  std::string main_before_;
};

TEST_F(AgentMadeWork, NobodyToAskRefusesWithTheWayToShipOnceLookedOver) {
  struct Case {
    context::Mode mode;
    std::string how;
  };
  const Case cases[] = {
      {context::Mode::CommandLine, "Look it over, then: tarnel ship --looked"},
      {context::Mode::Agent,
       "Show the user what changed. Once they have looked it over and want it shipped: the \"ship\" tool with "
       "looked: true. Do not pass it on your own judgement."},
  };
  // Both modes can share one clone because a refused ship leaves the work as it was.
  for (const Case& one : cases) {
    context::Context context = team_.open(ana_, one.mode);
    auto refused = ship(context, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::NeedsPerson);
    EXPECT_EQ(refused.error().message(), "Not shipped: robo made this work, and nobody has looked it over yet.");
    EXPECT_EQ(refused.error().hints(),
              (std::vector<std::string>{"It changes jar.txt.", one.how, "Nothing was shipped, and main is untouched."}));
  }
  expect_nothing_pushed();
}

TEST_F(AgentMadeWork, APersonWhoSaysNoShipsNothing) {
  context::Context context = team_.open_answering(ana_, context::kNo);
  ShipOutcome outcome = ship(context, {}).value();
  // A no is an ordinary outcome and not an error; only the work's name is set, and the other
  // fields keep their defaults.
  EXPECT_EQ(outcome, ShipOutcome{.work = "ana/cookie-jar"});
  EXPECT_EQ(team_.said(), (std::vector<std::string>{"• Robo made this work. It changes jar.txt.", "Nothing was shipped."}));
  EXPECT_EQ(team_.asked(), std::vector<std::string>{"Have you looked it over?"});
  expect_nothing_pushed();
}

TEST_F(AgentMadeWork, APersonWhoLookedShipsItAndMainNamesTheAgent) {
  context::Context context = team_.open_answering(ana_, context::kYes);
  ShipArgs args;
  // This message already ends in a trailer. Git reads trailers from the last paragraph only, so
  // the two added ones must join that block or See-Also would drop out of the list below.
  args.message = "Cookie jar\n\nSee-Also: #4";
  ASSERT_TRUE(ship(context, args).value().shipped);
  EXPECT_EQ(team_.sh(team_.remote(), "git log -1 --format='%(trailers:only,unfold)' main"),
            "See-Also: #4\nTarnel-Agent: robo\nTarnel-Branch: ana/cookie-jar\n\n");
  // Git fails when asked for a key that is not set, so a false here means shipping removed the
  // branch's mark.
  EXPECT_FALSE(team_.try_sh(ana_, "git config branch.ana/cookie-jar.tarnel-agent"));
}

TEST_F(AgentMadeWork, LookedSkipsTheQuestionAndTheTrailerStillNamesTheAgent) {
  // Made by the agent without the branch mark: its saves carry the trailer.
  team_.sh(ana_, "git config --unset branch.ana/cookie-jar.tarnel-agent");
  team_.write(ana_, "lid.txt", "a lid\n");
  // Of the two commits only this one names the agent, and that is enough for the whole work.
  team_.commit_all(ana_, "Make a lid\n\nTarnel-Agent: robo");
  // The prepared answer is no, so a question asked by mistake would stop the ship.
  context::Context context = team_.open_answering(ana_, context::kNo);
  ShipArgs args;
  args.looked = true;
  ASSERT_TRUE(ship(context, args).value().shipped);
  EXPECT_TRUE(team_.asked().empty());
  EXPECT_NE(team_.sh(team_.remote(), "git log -1 --format=%B main").find("\nTarnel-Agent: robo\nTarnel-Branch: "),
            std::string::npos);
}

TEST_F(AgentMadeWork, TheQuestionNamesSixFilesAtMostAndNoneWhenThereAreNone) {
  context::Context context = team_.open_answering(ana_, context::kYes);
  // Seven names are one over the limit: six are listed and 7 - 6 gives "and 1 more".
  std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
  EXPECT_EQ(ask_looked_over(context, "robo", seven).value(), LookedOver::GoOn);
  EXPECT_EQ(ask_looked_over(context, "robo", {}).value(), LookedOver::GoOn);
  EXPECT_EQ(team_.said(), (std::vector<std::string>{"• Robo made this work. It changes a, b, c, d, e, f and 1 more.",
                                                    "• Robo made this work."}));

  context::Context nobody = team_.open(ana_);
  auto refused = ask_looked_over(nobody, "robo", {});
  ASSERT_FALSE(refused);
  // With no files the hint about what changes is left out, so two remain of the three seen when a
  // file is named.
  EXPECT_EQ(refused.error().hints().size(), 2u);
}

}  // namespace
}  // namespace tarnel::verbs
