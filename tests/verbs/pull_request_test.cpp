#include "verbs/pull_request.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/scratch_folder.h"
#include "support/stand_in_gh.h"
#include "verbs/ship.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

class PullRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    // Taken before any work is made, as the mark that main is compared with after shipping.
    main_before_ = team_.sh(team_.remote(), "git rev-parse main");
  }

  void new_work(const std::string& name) {
    // Branches from origin/main and not from the current branch, so each work holds exactly one
    // commit of its own and the request's body lists just that one.
    team_.sh(ana_, "git checkout -q -b " + name + " origin/main");
    team_.write(ana_, name + ".txt", "made\n");
    team_.commit_all(ana_, "Make " + name);
  }
  void answer(const std::string& file, const std::string& text) { gh_.answer(file, text); }
  // Each round of the first test expects only its own calls here, so the log must not carry over
  // from one round to the next.
  std::string calls() { return gh_.calls(); }

  GameTeam team_;
  // Must stay below team_, because members are initialised in order of declaration and this one
  // needs the team's sandbox.
  testing::StandInGh gh_{team_.sandbox()};
  fs::path ana_;
  std::string main_before_;
};

TEST_F(PullRequests, ShippingOpensOrFindsThePullRequestAndLeavesMainAlone) {
  struct Case {
    const char* work;
    std::string message;
    std::optional<std::string> view;
    std::string created;
    std::string address;
    bool opened;
    std::string create_call;  // empty when no create is made
  };
  // The first line of the message becomes the title. Text after the blank line opens the body,
  // followed by the list of commits, so "Lid" or "--draft" alone adds nothing before that list.
  const Case cases[] = {
      {"ana/jar", "Cookie jar\n\nFor cookies.", std::nullopt,
       "Creating pull request for ana/jar into main\n\nhttps://github.com/team/game/pull/7\nA new release of gh is "
       "available\n",
       "https://github.com/team/game/pull/7", true,
       "pr\ncreate\n--base=main\n--head=ana/jar\n--title=Cookie jar\n--body=For cookies.\n\n- Make ana/jar\n"},
      {"ana/lid", "Lid", "{\"state\":\"OPEN\",\"url\":\"https://github.com/team/game/pull/8\"}",
       "", "https://github.com/team/game/pull/8", false, ""},
      // A title that looks like an option stays the title; a closed pull
      // request is no answer; output without an address is the answer.
      {"ana/old", "--draft", "{\"state\":\"MERGED\",\"url\":\"https://github.com/team/game/pull/1\"}", "  done  \n",
       "done", true, "pr\ncreate\n--base=main\n--head=ana/old\n--title=--draft\n--body=- Make ana/old\n"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.work);
    new_work(one.work);
    if (one.view) answer("view", *one.view);
    answer("created", one.created);
    context::Context context = team_.open(ana_);
    // Drops what was said earlier, so the last three lines read below come from this ship.
    team_.said().clear();
    ShipArgs args;
    args.message = one.message;
    args.pr = true;
    ShipOutcome outcome = ship(context, args).value();

    // Compares the whole outcome, so any field not named here must keep its default value.
    EXPECT_EQ(outcome, (ShipOutcome{.work = one.work, .pull_request = one.address}));
    std::string title = one.message.substr(0, one.message.find('\n'));
    EXPECT_EQ(team_.said()[team_.said().size() - 3],
              "✓ " + std::string(one.opened ? "Opened a pull request" : "Updated the open pull request") + " for \"" +
                  title + "\":");
    EXPECT_EQ(team_.said()[team_.said().size() - 2], "  " + one.address);
    EXPECT_EQ(team_.said().back(),
              "  It joins main when it is merged there. After that, begin the next thing with tarnel start.");
    // Each call is logged one argument to a line and closed by "---". The version is asked first,
    // then the open request is looked up, and create follows only if none was found. The lone "--"
    // ends the options, so a work's name cannot be read as one.
    std::string expected_calls = "--version\n---\npr\nview\n--json\nurl,state\n--\n" + std::string(one.work) + "\n---\n";
    if (!one.create_call.empty()) expected_calls += one.create_call + "---\n";
    EXPECT_EQ(calls(), expected_calls);
    // The remote branch must hold the very commit that Ana's folder stands on.
    EXPECT_EQ(team_.sh(team_.remote(), "git rev-parse " + std::string(one.work)), team_.sh(ana_, "git rev-parse HEAD"));
    EXPECT_EQ(team_.sh(team_.remote(), "git rev-parse main"), main_before_);
  }
}

TEST_F(PullRequests, TheProjectFileSendsEveryShipThroughAPullRequest) {
  new_work("ana/jar");
  team_.write(ana_, "tarnel.json", "{\"ship\":\"pr\"}\n");
  answer("created", "https://github.com/team/game/pull/9\n");
  context::Context context = team_.open(ana_);
  // The arguments are left at their defaults, so the request can only come from the setting in
  // tarnel.json, which is not even committed yet.
  EXPECT_EQ(ship(context, {}).value().pull_request, "https://github.com/team/game/pull/9");
}

TEST_F(PullRequests, AMissingOrFailingGhIsRefusedAfterTheWorkIsOnTheRemote) {
  new_work("ana/jar");
  answer("broken", "");
  context::Context context = team_.open(ana_);
  ShipArgs args;
  args.pr = true;
  auto missing = ship(context, args);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Opening a pull request needs the GitHub command-line tool (gh).");
  EXPECT_EQ(missing.error().hints(),
            std::vector<std::string>{"Install it from https://cli.github.com, then run: gh auth login"});
  // The refusal comes after the push, so the branch is already on the remote and a later ship can
  // go straight on to the request.
  EXPECT_TRUE(team_.try_sh(team_.remote(), "git rev-parse -q --verify refs/heads/ana/jar"));
  calls();

  answer("refused", "pull request create failed: GraphQL: No commits between main and ana/jar\n");
  auto refused = ship(context, args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Could not open the pull request.");
  // What gh printed is passed on as details, without its final line break.
  EXPECT_EQ(refused.error().details(), "pull request create failed: GraphQL: No commits between main and ana/jar");
  EXPECT_EQ(team_.sh(team_.remote(), "git rev-parse main"), main_before_);
}

}  // namespace
}  // namespace tarnel::verbs
