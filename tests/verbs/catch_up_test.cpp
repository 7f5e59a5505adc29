/*
 * Runs catch_up in real git folders: Ben's clone ships to the shared main with plain git, and
 * Ana's folder is opened through a context and brought up to date. The tests shape history with
 * shell commands, then compare the returned CaughtUp or error, the lines said to the player and
 * git's own view of the folder. How the folder moves depends on where it stands: main and shipped
 * work without newer saves go forward, unshipped work is saved, and shipped work with newer saves
 * gets a merge.
 */
#include "verbs/catch_up.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "text/text.h"
#include "verbs/branch_settings.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

constexpr char kHaveEverything[] = "• You already have everything that has shipped.";

// Ana's folder is on main; Ben ships to main with plain git.
class CatchingUp : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    ben_ = team_.clone("ben", "Ben");
  }
  std::string git(const fs::path& repo, const std::string& line) {
    return std::string(text::trim(team_.sh(repo, "git " + line)));
  }
  // Pulls first because main can have moved through Ana's folder, as when a test pushes ana/cave
  // to main; without it the push would be rejected. The pull can insist on a fast-forward since
  // each commit Ben makes here is pushed at once.
  void ben_ships(const std::string& path, const std::string& content, const std::string& subject) {
    team_.sh(ben_, "git pull -q --ff-only origin main");
    team_.write(ben_, path, content);
    team_.sh(ben_, "git add -A && git commit -qm " + testing::shell_quote(subject) + " && git push -q origin main");
  }
  // Clears what was said before, so a test that calls this twice sees only the lines of the last
  // run. The context is opened anew on each call, after the shell has changed the folder.
  TarnelResult<CaughtUp> catch_up_ana() {
    team_.said().clear();
    context::Context ana = team_.open(ana_);
    return catch_up(ana);
  }

  GameTeam team_;
  fs::path ana_, ben_;
};

TEST_F(CatchingUp, OnMainTheFolderMovesForwardToWhatShipped) {
  auto nothing = catch_up_ana();
  ASSERT_TRUE(nothing) << nothing.error().message();
  EXPECT_TRUE(nothing->pulled.empty());
  EXPECT_EQ(team_.said(), std::vector<std::string>{kHaveEverything});

  ben_ships("level.txt", "a level\n", "Add the first level");
  auto caught = catch_up_ana();
  ASSERT_TRUE(caught) << caught.error().message();
  EXPECT_EQ(caught->pulled, (std::vector<Pulled>{{"Ben", "Add the first level"}}));
  EXPECT_FALSE(caught->saved);
  EXPECT_EQ(git(ana_, "rev-parse HEAD"), git(ben_, "rev-parse HEAD"));
  EXPECT_EQ(team_.said(),
            (std::vector<std::string>{"✓ Brought in 1 update from main:", "    Ben: Add the first level"}));
}

TEST_F(CatchingUp, AnUnshippedPieceOfWorkCatchesUpBySaving) {
  // The new file stays uncommitted on a branch of its own, so catching up has to commit it as well
  // as bring in level.txt.
  team_.sh(ana_, "git checkout -q -b ana/cave");
  team_.write(ana_, "cave.txt", "a cave\n");
  ben_ships("level.txt", "a level\n", "Add the first level");
  auto caught = catch_up_ana();
  ASSERT_TRUE(caught) << caught.error().message();
  ASSERT_TRUE(caught->saved);
  EXPECT_TRUE(caught->saved->committed);
  EXPECT_EQ(caught->pulled, (std::vector<Pulled>{{"Ben", "Add the first level"}}));
  EXPECT_EQ(caught->saved->pulled, caught->pulled);
  EXPECT_EQ(git(ana_, "status --porcelain"), "");
  EXPECT_TRUE(fs::exists(ana_ / "level.txt"));
}

TEST_F(CatchingUp, RefusalsMoveNothing) {
  struct Case {
    std::string name;
    std::string setup;  // run in Ana's folder after Ben ships level.txt
    std::string message;
  };
  const std::vector<Case> cases = {
      {"saves of her own on main", "echo mine > mine.txt && git add mine.txt && git commit -qm Mine",
       "This folder has saves of its own on main that are not on GitHub, so it cannot just move on."},
      {"an unsaved change in the way", "echo 'her own level' > level.txt",
       "Teammates have shipped changes to level.txt, and you have changed it here too."},
  };
  ben_ships("level.txt", "a level\n", "Add the first level");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes back to the commit without parents, which is older than Ben's level.txt, and drops the
    // files and commits of the case before. Each case so starts behind main, and level.txt is an
    // untracked file in the second.
    team_.sh(ana_, "git reset -q --hard $(git rev-list --max-parents=0 HEAD) && git clean -qfd");
    team_.sh(ana_, c.setup);
    std::string head = git(ana_, "rev-parse HEAD");
    std::string status = git(ana_, "status --porcelain");
    auto refused = catch_up_ana();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.message);
    EXPECT_EQ(refused.error().hints().back(),
              "Start a piece of work for them with tarnel start \"a name\", then tarnel save: that brings teammates' "
              "work in and combines the two.");
    EXPECT_EQ(git(ana_, "rev-parse HEAD"), head);
    EXPECT_EQ(git(ana_, "status --porcelain"), status);
  }
  // Depends on the unsaved change being the last case: the loop leaves its folder in place, so a
  // second try meets the same refusal.
  auto unsaved = catch_up_ana();
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().hints().front(), "Nothing was moved, so your changes are as you left them.");
  EXPECT_EQ(team_.sh(ana_, "cat level.txt"), "her own level\n");
}

TEST_F(CatchingUp, AShippedWorkMovesForwardWithItsMarkOrMergesMainInOverSavesOfItsOwn) {
  team_.sh(ana_, "git checkout -q -b ana/cave && echo cave > cave.txt && git add cave.txt && git commit -qm Cave");
  // One commit goes to main and to the remote branch alike, so the work counts as shipped; the
  // fetch updates what Ana's folder knows of both.
  team_.sh(ana_, "git push -q origin ana/cave:main ana/cave && git fetch -q");
  {
    context::Context ana = team_.open(ana_);
    ASSERT_TRUE(mark_shipped(ana, "ana/cave"));
  }
  ben_ships("level.txt", "a level\n", "Add the first level");
  auto forward = catch_up_ana();
  ASSERT_TRUE(forward) << forward.error().message();
  EXPECT_FALSE(forward->saved);
  EXPECT_EQ(git(ana_, "rev-parse HEAD"), git(ben_, "rev-parse HEAD"));
  // The mark has moved to the new HEAD along with the branch, so the next commit is the first one
  // past it.
  EXPECT_EQ(git(ana_, "config branch.ana/cave.tarnel-shipped"), git(ana_, "rev-parse HEAD"));

  ben_ships("bridge.txt", "a bridge\n", "Add a bridge");
  // Now each side has a commit the other lacks, More cave here and the bridge on main, so going
  // forward is no longer possible.
  team_.sh(ana_, "echo more >> cave.txt && git commit -qam 'More cave'");
  auto merged = catch_up_ana();
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->pulled, (std::vector<Pulled>{{"Ben", "Add a bridge"}}));
  EXPECT_EQ(git(ana_, "log -1 --format=%s"), "Bring in the latest from main");
  // %P prints the hashes of the parents, so two words mean a merge commit.
  EXPECT_EQ(git(ana_, "log -1 --format=%P | wc -w"), "2");
  EXPECT_TRUE(fs::exists(ana_ / "bridge.txt"));
}

TEST_F(CatchingUp, OfflineItBringsInWhatWasLastFetched) {
  // Moving the remote away makes the fetch fail. Nothing shipped since the clone, so the run still
  // succeeds and reports that there is nothing new, after the warning.
  team_.sh(team_.sandbox().root(), "mv remote.git away.git");
  auto caught = catch_up_ana();
  ASSERT_TRUE(caught) << caught.error().message();
  EXPECT_EQ(team_.said(), (std::vector<std::string>{"! Could not reach GitHub, so this brings in what was last "
                                                    "downloaded.",
                                                    kHaveEverything}));
}

TEST_F(CatchingUp, AProjectWithoutARemoteHasNowhereToCatchUpFrom) {
  ana_ = team_.lone("alone");
  auto refused = catch_up_ana();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "This project is not connected to GitHub yet, so there is nowhere to bring the latest in from.");
}

}  // namespace
}  // namespace tarnel::verbs
