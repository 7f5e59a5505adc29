/*
 * Checks two things against real git: that a ref read straight from a repository's files equals
 * what rev-parse answers, and that main's history of a file comes from a kept record until
 * something it depends on changes. The first fixture changes ana's refs with git commands and
 * compares the two readings. The second logs the git commands and searches that log for main's
 * log, so a test sees both the list and whether git had to produce it. Records live under
 * .git/tarnel-lists, which the tests delete, damage or look for directly.
 */
#include "verbs/versions/kept_main_list.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "text/text.h"
#include "verbs/versions/history.h"

namespace tarnel::verbs::versions {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// main's ref read from git's files, next to what git itself says.
class RefsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    team_.write(ana_, "a.txt", "one\n");
    team_.commit_all(ana_, "Add a");
    team_.sh(ana_, "git push -q origin HEAD:main && git fetch -q origin");
  }
  std::string git_says(const std::string& ref) {
    return std::string(text::trim(team_.sh(ana_, "git rev-parse " + ref)));
  }

  GameTeam team_;
  fs::path ana_;
};

TEST_F(RefsOnDisk, ALooseOrPackedRefReadsAsGitReadsIt) {
  const std::string ref = "refs/remotes/origin/main";
  const fs::path common = ana_ / ".git";
  EXPECT_EQ(ref_on_disk(common, ref), git_says(ref));
  team_.sh(ana_, "git pack-refs --all --prune");
  // With the loose file pruned, the id can only come from the packed refs, which is the path the
  // next check needs.
  ASSERT_FALSE(fs::exists(common / ref));
  EXPECT_EQ(ref_on_disk(common, ref), git_says(ref));
  // A loose ref written after packing stands over the packed line.
  team_.write(ana_, "a.txt", "two\n");
  // The new commit makes the loose id differ from the packed one; with equal ids, a reader that
  // took the packed line would pass too.
  team_.commit_all(ana_, "Change a");
  team_.sh(ana_, "git update-ref " + ref + " HEAD");
  ASSERT_TRUE(fs::exists(common / ref));
  EXPECT_EQ(ref_on_disk(common, ref), git_says(ref));
  EXPECT_EQ(ref_on_disk(common, "refs/remotes/origin/none"), std::nullopt);
}

TEST_F(RefsOnDisk, WhatGitWouldReadOtherwiseIsLeftToGit) {
  const fs::path common = ana_ / ".git";
  struct Case {
    std::string name;
    std::string line;
    std::string ref;
  };
  // The cases share one repository and build up. The reftable folder stays once made, so it comes
  // last: placed earlier, it could be the reason for a later nullopt. Its ref file holds a full id
  // and line feed, leaving the folder as the only thing that sets it apart.
  const std::vector<Case> cases = {
      {"a symbolic ref", "git symbolic-ref refs/remotes/origin/pointer refs/remotes/origin/main",
       "refs/remotes/origin/pointer"},
      {"a ref file that is no id", "printf 'not an id\\n' > .git/refs/remotes/origin/odd", "refs/remotes/origin/odd"},
      {"a ref file without its line feed", "printf %s $(git rev-parse HEAD) > .git/refs/remotes/origin/cut",
       "refs/remotes/origin/cut"},
      {"refs kept in a table", "mkdir -p .git/reftable && git rev-parse HEAD > .git/refs/remotes/origin/tabled",
       "refs/remotes/origin/tabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    team_.sh(ana_, c.line);
    EXPECT_EQ(ref_on_disk(common, c.ref), std::nullopt);
  }
}

// A file's history looked at again and again: main's log runs only when
// something it depends on may have moved, and every list is the one a
// fresh log gives.
class KeptMainLists : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    ben_ = team_.clone("ben", "Ben");
    ship(ana_, "one\n", "Add a");
    // Git splits trailers at a colon by default, so this "=" line names no agent until
    // trailer.separators is changed.
    ship(ana_, "two\n", "Widen a\n\nTarnel-Agent= helper");
    team_.sh(ana_, "git fetch -q origin");
    log_ = team_.sandbox().log_git_commands();
  }

  // The quoted heredoc passes the message through the shell unexpanded. The rebase comes before
  // the push so that a clone behind main can still push.
  void ship(const fs::path& repo, const std::string& content, const std::string& message) {
    team_.write(repo, "a.txt", content);
    team_.sh(repo, "git add -A && git commit -q -F - <<'EOF'\n" + message +
                       "\nEOF\ngit pull -q --rebase origin main && "
                       "git push -q origin HEAD:main");
  }

  struct Look {
    History history;
    bool logged = false;  // main's log ran
  };
  // A new context for each look means that only what is on disk can carry over. The log is cleared
  // after opening, so just the commands of history() count.
  Look look() {
    context::Context context = team_.open(ana_);
    fs::remove(log_);
    auto listed = history(context, "a.txt");
    EXPECT_TRUE(listed.has_value());
    Look seen;
    seen.logged = testing::read_file_text(log_).find("log --first-parent") != std::string::npos;
    if (listed) seen.history = std::move(*listed);
    return seen;
  }
  // What git's log gives with nothing kept.
  History fresh() {
    // This empties ana's own record folder, so call it after the checks on whether a look logged.
    fs::remove_all(ana_ / ".git" / "tarnel-lists");
    Look seen = look();
    EXPECT_TRUE(seen.logged);
    return seen.history;
  }
  std::vector<std::string> titles(const History& listed) {
    std::vector<std::string> out;
    for (const Version& version : listed.versions) out.push_back(version.title);
    return out;
  }

  GameTeam team_;
  fs::path ana_, ben_, log_;
};

TEST_F(KeptMainLists, ALookAgainReadsTheKeptLogUntilMainMoves) {
  Look first = look();
  EXPECT_TRUE(first.logged);
  Look again = look();
  EXPECT_FALSE(again.logged);
  EXPECT_EQ(again.history.versions, first.history.versions);
  EXPECT_EQ(again.history.versions, fresh().versions);

  team_.sh(ben_, "git pull -q origin main");
  ship(ben_, "three\n", "Deepen a");
  // Ben's push alone leaves ana's refs/remotes/origin/main where it was; her fetch is what moves
  // it.
  team_.sh(ana_, "git fetch -q origin");
  Look moved = look();
  EXPECT_TRUE(moved.logged);
  EXPECT_EQ(titles(moved.history), (std::vector<std::string>{"Deepen a", "Widen a", "Add a"}));
  EXPECT_FALSE(look().logged);
}

// What the record is found by on disk is only a guess: git's own answers
// of the look decide whether it stands. A setting is not on disk among the
// refs, and changes what main's log says of the agent.
TEST_F(KeptMainLists, ASettingThatChangesGitsLogLogsAgain) {
  Look first = look();
  ASSERT_FALSE(look().logged);
  ASSERT_EQ(first.history.versions.at(0).agent, std::nullopt);
  // No ref moves here. With "=" accepted, "Tarnel-Agent= helper" becomes a trailer and the newest
  // version gains its agent.
  team_.sh(ana_, "git config trailer.separators :=");
  Look set = look();
  EXPECT_TRUE(set.logged);
  EXPECT_EQ(set.history.versions.at(0).agent, "helper");
  EXPECT_EQ(set.history.versions, fresh().versions);
}

TEST_F(KeptMainLists, ADamagedRecordIsLoggedAgain) {
  Look first = look();
  const fs::path kept = ana_ / ".git" / "tarnel-lists";
  ASSERT_TRUE(fs::is_directory(kept));
  testing::damage_each_file(kept);
  Look again = look();
  EXPECT_TRUE(again.logged);
  EXPECT_EQ(again.history.versions, first.history.versions);
  // The look that met the damage also wrote a good record in its place.
  EXPECT_FALSE(look().logged);
}

TEST_F(KeptMainLists, NothingIsKeptWhereMainIsNoRemoteBranchOrParentsMayBeReplaced) {
  fs::path lone = team_.lone("lone");
  team_.write(lone, "a.txt", "one\n");
  team_.commit_all(lone, "Add a");
  {
    // The block ends the context before the folder is looked for, so a record written as late as
    // its destruction would still be noticed.
    context::Context context = team_.open(lone);
    ASSERT_TRUE(history(context, "a.txt").has_value());
  }
  EXPECT_FALSE(fs::exists(lone / ".git" / "tarnel-lists"));

  // Git treats a commit listed in this file as having no parents. No look has run in ana's folder
  // yet, so a missing record folder at the end shows that neither look wrote one.
  team_.sh(ana_, "git rev-parse HEAD > .git/shallow");
  EXPECT_TRUE(look().logged);
  EXPECT_TRUE(look().logged);
  EXPECT_FALSE(fs::exists(ana_ / ".git" / "tarnel-lists"));
}

}  // namespace
}  // namespace tarnel::verbs::versions
