/*
 * Runs the work functions of the verbs against real git repositories. Each test asks the GameTeam
 * for clones or for a lone folder, shapes them with plain git commands, and then opens a Context
 * on one folder to put its questions. The clones share one origin, so what ana pushes is what ben
 * can fetch. Answers about main depend on the clone's copy of it, so the tests push and fetch
 * before they expect a change there to be seen. Titles, agents and shipped marks are read from and
 * written to git's branch settings.
 */
#include "verbs/work.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "verbs/branch_settings.h"
#include "verbs/foresight.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

class Work : public ::testing::Test {
 protected:
  // Stands in SetUp so that git is asked for before a test body runs its first git command.
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }
  GameTeam team_;
};

TEST_F(Work, FetchingBringsAndPrunesLockRefsAndAnUnreachableRemoteIsNoError) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  // The ref lies outside refs/heads, so a clone's default fetch setting would not bring it;
  // fetch_remote has to ask for it on its own.
  std::string lock = "refs/tarnel/locks/" + std::string(40, 'a');
  team_.sh(ana, "git push -q origin HEAD:" + lock);

  context::Context context = team_.open(ben);
  // The result has two layers: value() needs the call to have gone without an error, and the bool
  // inside tells whether a fetch took place.
  EXPECT_TRUE(fetch_remote(context).value());
  EXPECT_TRUE(context.git.exists(lock).value());
  // The branches still come as the clone's own fetch setting says.
  team_.sh(ana, "git push -q origin HEAD:refs/heads/ana/x");
  EXPECT_TRUE(fetch_remote(context).value());
  EXPECT_TRUE(context.git.exists("refs/remotes/origin/ana/x").value());

  // An empty source before the colon deletes the ref at the origin. Ben's copy must go at his next
  // fetch, or a lock given up would still look held in his clone.
  team_.sh(ana, "git push -q origin :" + lock);
  EXPECT_TRUE(fetch_remote(context).value());
  EXPECT_FALSE(context.git.exists(lock).value());

  // No repository is made at this path, so the fetch fails, yet the answer is a plain false and
  // not an error.
  team_.sh(ben, "git remote set-url origin " + (team_.sandbox().root() / "nowhere.git").string());
  EXPECT_FALSE(fetch_remote(context).value());
}

TEST_F(Work, AFolderWithoutARemoteNeverFetches) {
  fs::path lone = team_.lone("lone");
  context::Context context = team_.open(lone);
  EXPECT_FALSE(fetch_remote(context).value());
}

TEST_F(Work, MyWorkCarriesUnsavedChangesInAStashCommitAndListsNewFiles) {
  fs::path ana = team_.clone("ana", "Ana");
  team_.sh(ana, "git checkout -q -b ana/level");
  context::Context context = team_.open(ana);

  // Git's stash commits leave untracked files out by default, so a new file alone gives no commit
  // to point at and the tip stays the word HEAD.
  team_.write(ana, "new level.txt", "new\n");
  MyWork only_new = my_work(context).value();
  EXPECT_EQ(only_new.tip, "HEAD");
  EXPECT_EQ(only_new.changed, std::vector<std::string>{"new level.txt"});
  // The blank in the name shows that paths come back whole, neither split nor quoted.
  EXPECT_EQ(only_new.new_files, std::vector<std::string>{"new level.txt"});

  team_.write(ana, "readme.txt", "Changed.\n");
  MyWork both = my_work(context).value();
  EXPECT_NE(both.tip, "HEAD");
  // Changed tracked files come before new ones; sorted by name, "new level.txt" would stand first.
  EXPECT_EQ(both.changed, (std::vector<std::string>{"readme.txt", "new level.txt"}));
  EXPECT_EQ(both.unsaved.size(), 2u);
  // The stash list and the folder stay as they were.
  EXPECT_EQ(team_.sh(ana, "git stash list"), "");
  EXPECT_EQ(team_.sh(ana, "cat readme.txt"), "Changed.\n");
}

TEST_F(Work, TrailersAndTheAgentOfAWork) {
  fs::path ana = team_.clone("ana", "Ana");
  team_.sh(ana, "git checkout -q -b ana/level");
  team_.write(ana, "a.txt", "a\n");
  team_.commit_all(ana, "By a person");
  context::Context context = team_.open(ana);
  // A missing trailer gives an empty string, not an error.
  EXPECT_EQ(trailer_value(context.git, "HEAD", "Tarnel-Agent").value(), "");
  EXPECT_EQ(agent_of(context, "ana/level", "HEAD").value(), "");

  team_.write(ana, "b.txt", "b\n");
  team_.sh(ana, "git add -A && git commit -q -m 'By an agent' --trailer 'Tarnel-Agent: Claude'");
  // This commit on top has no trailer, so the two functions part ways: trailer_value reads the one
  // commit it is given, here HEAD~1, while agent_of finds the agent from HEAD by looking further
  // back.
  team_.write(ana, "c.txt", "c\n");
  team_.commit_all(ana, "By a person again");
  EXPECT_EQ(trailer_value(context.git, "HEAD~1", "Tarnel-Agent").value(), "Claude");
  EXPECT_EQ(agent_of(context, "ana/level", "HEAD").value(), "Claude");

  // The branch setting wins over the trailer found in the commits.
  team_.sh(ana, "git config branch.ana/level.tarnel-agent Helper");
  EXPECT_EQ(agent_of(context, "ana/level", "HEAD").value(), "Helper");
}

TEST_F(Work, BranchSettingsAndWhatCountsAsShipped) {
  fs::path ana = team_.clone("ana", "Ana");
  team_.sh(ana, "git checkout -q -b ana/cookie-jar");
  context::Context context = team_.open(ana);
  // With no description set, the title comes from the branch name: the part up to the slash goes,
  // the dash becomes a blank and the first letter a capital.
  EXPECT_EQ(work_title(context, "ana/cookie-jar").value(), "Cookie jar");
  // A description that is there but empty counts as none.
  team_.sh(ana, "git config branch.ana/cookie-jar.description ''");
  EXPECT_EQ(work_title(context, "ana/cookie-jar").value(), "Cookie jar");
  ASSERT_TRUE(set_title(context, "ana/cookie-jar", "The Cookie Jar"));
  EXPECT_EQ(work_title(context, "ana/cookie-jar").value(), "The Cookie Jar");

  // A work sitting on a commit of main holds nothing of its own.
  EXPECT_FALSE(work_all_shipped(context, "ana/cookie-jar").value());

  team_.write(ana, "jar.txt", "jar\n");
  team_.commit_all(ana, "Add the jar");
  EXPECT_FALSE(work_all_shipped(context, "ana/cookie-jar").value());
  team_.sh(ana, "git push -q origin HEAD:main && git fetch -q");
  // Shipped by a fast-forward, HEAD is a commit of main's own line: only
  // the shipped mark tells that the work is in main.
  EXPECT_FALSE(work_all_shipped(context, "ana/cookie-jar").value());
  ASSERT_TRUE(mark_shipped(context, "ana/cookie-jar"));
  EXPECT_TRUE(work_all_shipped(context, "ana/cookie-jar").value());
  EXPECT_TRUE(work_has_shipped(context, "ana/cookie-jar").value());  // no remote copy

  ASSERT_TRUE(mark_resumed(context, "ana/cookie-jar"));
  // Git config exits with a failure when a key is not set; "|| true" lets the command pass, so the
  // empty output is what gets tested.
  EXPECT_EQ(team_.sh(ana, "git config branch.ana/cookie-jar.tarnel-shipped || true"), "");
  EXPECT_FALSE(work_all_shipped(context, "ana/cookie-jar").value());
  EXPECT_FALSE(work_has_shipped(context, "ana/cookie-jar").value());

  ASSERT_TRUE(unmark_agent(context, "ana/cookie-jar"));  // nothing there to unset is no fault
  ASSERT_TRUE(mark_agent(context, "ana/cookie-jar"));    // a person: nothing written
  EXPECT_EQ(team_.sh(ana, "git config branch.ana/cookie-jar.tarnel-agent || true"), "");
}

TEST_F(Work, WithoutMainNothingCountsAsShipped) {
  fs::path lone = team_.lone("lone");
  // Git refuses to delete the branch that is checked out, so the new branch comes first.
  team_.sh(lone, "git checkout -q -b ana/x && git branch -D main");
  context::Context context = team_.open(lone);
  EXPECT_FALSE(work_all_shipped(context, "ana/x").value());
}

TEST_F(Work, WorkWhoseChangesCameInAnotherWayIsAlreadyInMain) {
  fs::path ana = team_.clone("ana", "Ana");
  team_.sh(ana, "git checkout -q -b ana/x");
  team_.write(ana, "x.txt", "x\n");
  team_.commit_all(ana, "x");
  team_.write(ana, "y.txt", "y\n");
  team_.commit_all(ana, "y");
  // Main gets the same content squashed into one commit.
  team_.sh(ana, "git checkout -q main && git merge -q --squash ana/x && git commit -q -m squashed"
                " && git push -q origin main && git checkout -q ana/x");
  context::Context context = team_.open(ana);
  ASSERT_TRUE(fetch_remote(context).value());
  // A squash commit has main's old tip as its one parent, so the branch's commits are no ancestors
  // of main. The answers below must therefore come from comparing content.
  EXPECT_FALSE(context.git.is_ancestor("HEAD", context.main_ref).value());
  EXPECT_TRUE(already_in_main(context, "HEAD").value());
  EXPECT_EQ(changes_against_main(context, "HEAD").value(), std::vector<std::string>{});
  // The squashed commit is new to the branch by history but brings it no new content, so it is not
  // listed.
  EXPECT_TRUE(updates_on_main(context).value().empty());

  // One more change that clashes with main is not in main.
  team_.sh(ana, "git checkout -q main && printf 'main\\n' > x.txt && git commit -qam m && git push -q origin main"
                " && git checkout -q ana/x && printf 'mine\\n' > x.txt && git commit -qam mine");
  ASSERT_TRUE(fetch_remote(context).value());
  // Both sides changed x.txt from the same "x", one to "main" and the other to "mine", so main no
  // longer holds what the branch has.
  EXPECT_FALSE(already_in_main(context, "HEAD").value());
  auto updates = updates_on_main(context).value();
  // Now that main has something new, the squashed commit is listed too, with the newest commit
  // first.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0], (Pulled{"Ana", "m"}));
}

}  // namespace
}  // namespace tarnel::verbs
