/*
 * Ships a piece of work to main against a real remote and checks the result on both sides: the
 * commit on main, the fate of the work's branch, Ana's folder and the lines spoken. Most tests set
 * up a situation, often through a check whose shell line changes a repository mid-ship, and then
 * call ship_it. Ship brings in main, runs the checks and starts another pass if something moved
 * meanwhile, so several tests count passes with files kept beside the clones. Refusals must leave
 * main where it was. The last test looks only at how the commit's description is put together.
 */
#include "verbs/ship.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/test_data.h"
#include "verbs/ship_checks.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// Ana's piece of work "ana/cookie-jar", saved on her computer; each test
// ships it its own way. Checks are shell lines in the project file, so a
// check can also play a teammate who acts while the checks run.
class Shipping : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
    ana_ = team_.clone("ana", "Ana");
    team_.sh(ana_, "git checkout -q -b ana/cookie-jar");
    team_.write(ana_, "jar.txt", "a jar\n");
    team_.commit_all(ana_, "Make a jar");
  }

  // The project file with these checks (name, shell line), committed on
  // main on the remote so that every pass reads it.
  void checks(const std::vector<std::pair<std::string, std::string>>& checks, const std::string& more = {}) {
    std::string list;
    for (const auto& [name, run] : checks) {
      list += std::string(list.empty() ? "" : ",") + "{\"name\":\"" + name + "\",\"run\":\"" + run + "\"}";
    }
    team_.write(ana_, "tarnel.json", "{" + more + "\"checks\":[" + list + "]}\n");
    team_.commit_all(ana_, "Checks");
  }

  // Opens a new context for every ship, so settings and branch are read as they are at that
  // moment.
  TarnelResult<ShipOutcome> ship_it(ShipArgs args = {}, context::Mode mode = context::Mode::CommandLine) {
    context::Context context = team_.open(ana_, mode);
    return ship(context, args);
  }

  std::string remote(const std::string& line) { return team_.sh(team_.remote(), line); }
  std::string main_on_remote() { return remote("git rev-parse main"); }
  bool remote_has(const std::string& branch) {
    return team_.try_sh(team_.remote(), "git rev-parse -q --verify refs/heads/" + branch);
  }
  // Matches a complete spoken line, so a test that uses it pins the whole wording, indent and mark
  // included.
  bool said(std::string_view line) {
    const auto& lines = team_.said();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  GameTeam team_;
  fs::path ana_;
};

TEST_F(Shipping, TheWorkBecomesOneCommitOnMainAfterMainAndTheRemoteBranchGoes) {
  std::string main_before = team_.sh(ana_, "git rev-parse origin/main");
  team_.write(ana_, "lid.txt", "a lid\n");  // unsaved: the ship saves it
  team_.sh(ana_, "git push -q -u origin ana/cookie-jar");
  ShipArgs args;
  // The last paragraph is made of trailers. See-Also is kept, but the two names reserved for the
  // tool are dropped whatever their case, so a caller cannot pose as another branch or agent.
  args.message = "Cookie jar\n\nA jar for the kitchen.\n\nSee-Also: #12\nTarnel-Branch: elsewhere\ntarnel-AGENT: sly";
  // The notes bring their own trailers, which are lifted out of the text and joined to those of
  // the message. See-Also: #12 is in both and ends up in the commit once.
  args.notes = "Tested on the big level.\n\nReviewed-By: Ben\nSee-Also: #12";
  ShipOutcome outcome = ship_it(args).value();

  ASSERT_TRUE(outcome.shipped);
  EXPECT_EQ(outcome.work, "ana/cookie-jar");
  EXPECT_EQ(outcome.title, "Cookie jar");
  EXPECT_EQ(outcome.files, (std::vector<std::string>{"jar.txt", "lid.txt"}));
  EXPECT_FALSE(outcome.more_elsewhere);
  std::string shipped = main_on_remote();
  EXPECT_EQ(outcome.commit.value() + "\n", shipped);
  // The shipped commit is a merge: its first parent is the old main and its second is the work.
  // The cut at 40 characters drops the newline that git printed after the hash.
  EXPECT_EQ(remote("git log -1 --format=%P main"),
            main_before.substr(0, 40) + " " + team_.sh(ana_, "git rev-parse HEAD^2"));
  // The order is message body, notes, list of saves, then all trailers together, with the tool's
  // own Tarnel-Branch last. It names the real branch and not the "elsewhere" given in the message.
  EXPECT_EQ(remote("git log -1 --format=%B main"),
            "Cookie jar\n\nA jar for the kitchen.\n\nTested on the big level.\n\n- Make a jar\n\n"
            "See-Also: #12\nReviewed-By: Ben\nTarnel-Branch: ana/cookie-jar\n\n");
  EXPECT_FALSE(remote_has("ana/cookie-jar"));
  // Ana's folder has moved to the shipped commit as well. The command prints one line for each
  // name, hence the hash twice.
  EXPECT_EQ(team_.sh(ana_, "git rev-parse HEAD origin/main"), shipped + shipped);
  // The shipped commit is recorded under the branch in git's config, while the link to the deleted
  // remote branch is removed.
  EXPECT_EQ(team_.sh(ana_, "git config branch.ana/cookie-jar.tarnel-shipped"), shipped);
  EXPECT_FALSE(team_.try_sh(ana_, "git rev-parse --abbrev-ref ana/cookie-jar@{upstream}"));
  EXPECT_TRUE(said("✓ Shipped \"Cookie jar\" to main (2 files).")) << team_.said_text();
  EXPECT_TRUE(said("  Teammates get it the next time they save. To take it back: tarnel undo"));
  EXPECT_TRUE(said("  Next piece of work: tarnel start \"what is next\""));
  EXPECT_TRUE(said("! No checks ran, so nothing has verified that the game still builds."));
}

TEST_F(Shipping, WorkThatMainHoldsAlreadyShipsNothing) {
  team_.sh(ana_, "git push -q origin HEAD:main");
  std::string main_before = main_on_remote();
  ShipOutcome outcome = ship_it().value();
  // Every field but the work's name keeps its default, so shipped is false and no commit is
  // reported. This is a success and not an error.
  EXPECT_EQ(outcome, ShipOutcome{.work = "ana/cookie-jar"});
  EXPECT_EQ(main_on_remote(), main_before);
  EXPECT_TRUE(said("• Nothing new to ship: main already has all of this.")) << team_.said_text();
}

TEST_F(Shipping, RefusalsBeforeAnyPass) {
  fs::path lone = team_.lone("lone");
  context::Context alone = team_.open(lone);
  auto unconnected = ship(alone, {});
  ASSERT_FALSE(unconnected);
  EXPECT_EQ(unconnected.error().message(),
            "This project is not connected to GitHub yet, so there is nowhere to ship to.");

  // The remote has no branch called trunk, so ship stops with a hint about the setting before any
  // check runs.
  team_.write(ana_, "tarnel.json", "{\"main\":\"trunk\"}\n");
  auto no_main = ship_it();
  ASSERT_FALSE(no_main);
  EXPECT_EQ(no_main.error().message(), "Could not find trunk on GitHub.");
  EXPECT_EQ(no_main.error().hints(),
            std::vector<std::string>{"If the finished work lives on a differently named branch, set \"main\" in tarnel.json."});
}

TEST_F(Shipping, FailedChecksAreAllNamedAndTheWorkIsBackedUp) {
  std::string main_before = main_on_remote();
  // Build passes and the other three fail in different ways: with a short output, with thirty
  // lines, and with none. A failure must not stop the later checks, since the error has to name
  // them all.
  checks({{"Build", "echo built"}, {"Lint", "echo bad style; exit 1"}, {"Tests", "seq 1 30; exit 2"},
          {"Docs", "exit 3"}});
  auto refused = ship_it();
  ASSERT_FALSE(refused);
  const TarnelError& error = refused.error();
  EXPECT_EQ(error.message(), "Not shipped: the Lint check and the Tests check and the Docs check did not pass.");
  EXPECT_EQ(error.kind(), ErrorKind::CheckFailed);
  EXPECT_EQ(error.data(), ErrorData(error_data::FailedChecks{{"Lint", "Tests", "Docs"}}));
  EXPECT_TRUE(error.details().starts_with("--- Lint ---\nbad style\n\n--- Tests ---\n")) << error.details();
  EXPECT_NE(error.details().find("\n30\n\n--- Docs ---\n"), std::string::npos) << error.details();
  // Of the numbers 1 to 30 the last is kept and 5 is gone. The newlines around the 5 stop 15 or 25
  // from matching.
  EXPECT_EQ(error.details().find("\n5\n"), std::string::npos) << "only the tail of a long output";
  EXPECT_EQ(error.hints(), std::vector<std::string>{
                               "Your work is saved, and main is untouched. Fix what the check found, then ship again."});
  EXPECT_EQ(main_on_remote(), main_before);
  EXPECT_EQ(remote("git rev-parse ana/cookie-jar"), team_.sh(ana_, "git rev-parse HEAD"));
}

TEST_F(Shipping, ATeammatesShipDuringTheChecksIsBroughtInAndCheckedAgain) {
  fs::path ben = team_.clone("ben", "Ben");
  // The check ships Ben's change the first time it runs.
  std::string ship_ben = "if [ ! -e ../ran ]; then touch ../ran; cd ../ben && echo b > b.txt && git add b.txt && "
                         "git commit -qm Ben && git push -q origin main; fi; echo run >> ../runs";
  // The formatter counts its runs: what a teammate shipped is not tidied.
  checks({{"Build", ship_ben}},
         "\"format\":{\"run\":\"echo tidy >> ../tidied; true\",\"extensions\":[\".txt\"],\"paths\":[\".\"]},");
  ShipOutcome outcome = ship_it().value();
  ASSERT_TRUE(outcome.shipped);
  EXPECT_TRUE(said("• A teammate shipped while the checks ran. Bringing that in and checking again."))
      << team_.said_text();
  // Two runs of the check mean two passes: one overtaken by Ben and one that shipped. The
  // formatter ran in the first pass only.
  EXPECT_EQ(team_.sh(team_.sandbox().root(), "cat runs"), "run\nrun\n");
  EXPECT_EQ(team_.sh(team_.sandbox().root(), "cat tidied"), "tidy\n");
  // The first parent of the new main is Ben's commit, so his ship was built upon and not
  // overwritten.
  EXPECT_EQ(remote("git log -1 --format=%s main^1"), "Ben\n");
  EXPECT_EQ(remote("git show main:b.txt"), "b\n");
}

TEST_F(Shipping, SavesMadeDuringTheChecksShipTooUnlessTheyKeepComing) {
  // Each run of the check saves once more in the folder.
  std::string save_more = "n=$(cat ../count 2>/dev/null || echo 0); n=$((n+1)); echo $n > ../count; "
                          "echo $n > more.txt && git add more.txt && git commit -qm \\\"More $n\\\"";
  // The marker lets only the first run save, so the second pass finds nothing new and ships. The
  // counter ends at 1, which is the content found on main below.
  checks({{"Build", "if [ ! -e ../once ]; then touch ../once; " + save_more + "; fi"}});
  ShipOutcome outcome = ship_it().value();
  ASSERT_TRUE(outcome.shipped);
  EXPECT_TRUE(said("• More was saved here while the checks ran. Checking again with that in.")) << team_.said_text();
  EXPECT_EQ(remote("git show main:more.txt"), "1\n");

  std::string main_before = main_on_remote();
  team_.sh(ana_, "git checkout -q -b ana/more");
  // Without the marker every run saves again, so no pass ever ends with the folder as it began and
  // the ship has to give up.
  checks({{"Build", save_more}});
  team_.said().clear();
  auto refused = ship_it();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Could not ship: more kept being saved here while the checks ran.");
  EXPECT_EQ(refused.error().hints(), std::vector<std::string>{"Your work is saved, and main is untouched. Ship again "
                                                              "once nothing else is saving in this folder."});
  // The first ship left the counter at 1, and three more runs bring it to 4.
  EXPECT_EQ(team_.sh(team_.sandbox().root(), "cat count"), "4\n") << "three passes, never a fourth";
  EXPECT_EQ(main_on_remote(), main_before);
  EXPECT_TRUE(remote_has("ana/more"));
}

TEST_F(Shipping, AProtectedMainRefusesThePushAndNamesThePullRequestRoad) {
  // The hook reads the refs being pushed from its input and refuses the push if main is among
  // them. Everything else goes through, much as with a protected branch.
  team_.sh(team_.remote(),
           "printf '#!/bin/sh\\ngrep -q refs/heads/main && { echo main is protected >&2; exit 1; }\\nexit 0\\n' "
           "> hooks/pre-receive && chmod +x hooks/pre-receive");
  auto refused = ship_it();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Could not ship to main.");
  EXPECT_NE(refused.error().details().find("main is protected"), std::string::npos) << refused.error().details();
  EXPECT_EQ(refused.error().hints(),
            (std::vector<std::string>{"Your work is saved and backed up.",
                                      "If main is protected on GitHub, ship through a pull request instead: tarnel "
                                      "ship --pr"}));
  // A pre-receive hook refuses a push as a whole, so the branch can only be here because it went
  // up in a push without main.
  EXPECT_TRUE(remote_has("ana/cookie-jar"));
}

TEST_F(Shipping, SavesFromAnotherFolderDuringTheChecksKeepTheRemoteBranch) {
  team_.sh(ana_, "git push -q -u origin ana/cookie-jar");
  fs::path laptop = team_.clone("laptop", "Ana");
  team_.sh(laptop, "git checkout -q ana/cookie-jar");
  // The check commits and pushes from a second clone of the same branch, so the remote branch
  // gains a commit that Ana's folder has never seen.
  std::string save_on_laptop =
      "cd ../laptop && echo lid > lid.txt && git add lid.txt && git commit -qm Lid && git push -q origin HEAD";
  checks({{"Build", "if [ ! -e ../once ]; then touch ../once; " + save_on_laptop + "; fi"}});
  ShipOutcome outcome = ship_it().value();
  ASSERT_TRUE(outcome.shipped);
  EXPECT_TRUE(outcome.more_elsewhere);
  // Deleting the branch as usual would lose the laptop's commit, which is not on main. It is
  // therefore kept, and the outcome and the spoken line both say there is more.
  EXPECT_TRUE(remote_has("ana/cookie-jar"));
  EXPECT_FALSE(team_.try_sh(team_.remote(), "git cat-file -e main:lid.txt"));
  EXPECT_TRUE(said("  It is still on GitHub, and tarnel save brings it in here.")) << team_.said_text();
}

TEST_F(Shipping, AClashWithMainStopsTheShipWithTheWorkBackedUp) {
  fs::path ben = team_.clone("ben", "Ben");
  team_.write(ben, "readme.txt", "Ben's game.\n");
  team_.commit_all(ben, "Ben's readme");
  team_.sh(ben, "git push -q origin main");
  // Both sides give the same file different content, and Ben's is on main first, so bringing main
  // in cannot succeed.
  team_.write(ana_, "readme.txt", "Ana's game.\n");
  team_.commit_all(ana_, "Ana's readme");
  auto clashed = ship_it();
  ASSERT_FALSE(clashed);
  EXPECT_EQ(clashed.error().kind(), ErrorKind::Clashing);
  // The error comes after the work has been pushed, so Ana's version is on the remote while main
  // still holds Ben's.
  EXPECT_TRUE(remote_has("ana/cookie-jar"));
  EXPECT_EQ(remote("git show main:readme.txt"), "Ben's game.\n");
}

TEST(ShipDescription, SavesListedOnceOldestFirstWithoutTheTitleOrTidying) {
  TARNEL_REQUIRE_TOOL("git");
  GameTeam team;
  fs::path ana = team.clone("ana", "Ana");
  std::string base = team.sh(ana, "git rev-parse HEAD").substr(0, 40);
  // The list covers each rule: Jar appears twice, Cookie jar equals the title passed in, and Tidy
  // formatting is the formatter's own commit.
  std::vector<std::string> subjects = {"Jar", "Cookie jar", "Jar", "Tidy formatting"};
  for (int i = 1; i <= 21; ++i) subjects.push_back("Save " + std::to_string(i));
  // Only the subjects matter here, so the commits are empty. --allow-empty is needed because git
  // otherwise refuses a commit without changes.
  for (const std::string& subject : subjects) team.sh(ana, "git commit -q --allow-empty -m " + testing::shell_quote(subject));
  context::Context context = team.open(ana);
  std::string description = ship_description(context, "Cookie jar", "Body.", base + "..HEAD").value();
  std::string expected = "Body.\n\n- Jar";
  // The list holds 20 entries at most: Jar once, then Save 1 to Save 19. Save 20 and Save 21 are
  // left off, so it is the newest that are cut.
  for (int i = 1; i <= 19; ++i) expected += "\n- Save " + std::to_string(i);
  EXPECT_EQ(description, expected);
  // With no body and no commits in the range the description is empty. The title is not repeated
  // in it.
  EXPECT_EQ(ship_description(context, "T", "", "HEAD..HEAD").value(), "");
}

}  // namespace
}  // namespace tarnel::verbs
