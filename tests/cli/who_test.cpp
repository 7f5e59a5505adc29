// Where the team stands and taking things back, through the built tarnel
// program: who, undo of a ship, and backing out of a clash.

#include <gtest/gtest.h>

#include <string>

#include "support/ships.h"
#include "support/tarnel_program.h"
#include "support/test_data.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;

// Ada's game, in which she has shipped her jar; Ben, a teammate, works in a
// clone of his own.
class WhoProgram : public ::testing::Test {
 protected:
  // Ben's clone is made before Ada ships, so his main lacks jar.txt until he pulls. A test in
  // which he edits the jar has to pull first.
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    sh(game_.game(), "git config user.name Ada && git config user.email ada@example.com");
    sh(game_.sandbox().root(), "git clone -q -b main remote.git ben");
    ben_ = game_.sandbox().root() / "ben";
    testing::save_on_branch(game_.sandbox(), game_.game(), "ada/jar", "jar.txt", "jar\n");
    testing::ship_branch(game_.sandbox(), game_.game(), "ada/jar", "Add the jar");
  }
  std::string sh(const fs::path& repo, const std::string& line) { return game_.sandbox().sh(repo, line); }
  std::string on_main(const std::string& what) { return sh(game_.remote(), what); }
  // Ben's commits name him.
  void as_ben() {
    // Git prefers these variables to user.name, and they are set for the whole sandbox, so they
    // hold for later commits in Ada's folder too until a test sets them again.
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) game_.sandbox().env().set(name, "Ben");
  }

  testing::TarnelGame game_{TARNEL_PROGRAM};
  fs::path ben_;
};

TEST_F(WhoProgram, WhoShowsUnsavedAndUnshippedWorkTeammatesAndRecentShips) {
  as_ben();
  testing::save_on_branch(game_.sandbox(), ben_, "ben/cave", "cave.txt", "cave\n");
  // Puts just the author name back for the commit below. The report is still expected to open with
  // "You (Ada)", the name SetUp put in the game's git config, not the one in this variable.
  game_.sandbox().env().set("GIT_AUTHOR_NAME", "Ada Maker");
  sh(game_.game(), "git checkout -q -b ada/level");
  game_.sandbox().write(game_.game(), "level.txt", "level\n");
  sh(game_.game(), "git add -A && git commit -q -m Level");
  // Written after the commit, so it is neither saved nor shipped. That is why two files count as
  // not shipped, level.txt and notes.txt, while only one has unsaved changes.
  game_.sandbox().write(game_.game(), "notes.txt", "unsaved\n");

  Ran who = game_.run({"who"});
  ASSERT_EQ(who.status, 0) << who.err;
  // The expected text stops right after "saved ", because an age that depends on the clock
  // follows. The next check picks up again at " ago".
  EXPECT_TRUE(who.out.starts_with("You (Ada)\n"
                                  "  Working on \"Level\"\n"
                                  "  Not shipped yet: level.txt, notes.txt\n"
                                  "  1 file has changes that are not saved. Save with tarnel save.\n"
                                  "\n"
                                  "In progress\n"
                                  "  Ben: \"Cave\", saved "))
      << who.out;
  // Reading on from " ago" pins the order: Ben's file, a blank line, then the ships with the
  // newest first. Each line is cut before its age.
  EXPECT_NE(who.out.find(" ago\n    cave.txt\n\nRecently shipped\n  1. Add the jar (Ada Maker, "), std::string::npos) << who.out;
  EXPECT_NE(who.out.find("\n  2. First version (Ada Maker, "), std::string::npos) << who.out;
  EXPECT_EQ(who.err, "");
}

TEST_F(WhoProgram, AShipTakenBackKeepsItsWorkOnItsBranch) {
  sh(game_.game(), "git checkout -q main && git pull -q origin main");
  // Read from the remote rather than from Ada's copy, so the later comparison shows that nothing
  // was pushed.
  const std::string shipped = on_main("git rev-parse main");

  // With nobody at a terminal to ask, nothing changes and the answer says
  // how to go ahead.
  Ran unasked = game_.run({"undo"});
  EXPECT_EQ(unasked.status, 1);
  // The suggested command names the ship by the first seven characters of its commit, not by its
  // place in the list, which would shift if someone shipped in between.
  const std::string go_ahead = "Nothing was changed. To go ahead: tarnel undo " + shipped.substr(0, 7) + " --yes\n";
  EXPECT_EQ(unasked.out, "");
  EXPECT_TRUE(unasked.err.starts_with("This takes back \"Add the jar\" (Ada Maker, "))
      << unasked.err;
  EXPECT_TRUE(unasked.err.ends_with("\n\n" + go_ahead)) << unasked.err;
  EXPECT_EQ(on_main("git rev-parse main"), shipped);

  // Here the ship is named by its number, 1 being the newest, and --yes stands in for the answer
  // nobody is there to give.
  Ran taken = game_.run({"undo", "1", "--yes"});
  ASSERT_EQ(taken.status, 0) << taken.err;
  EXPECT_TRUE(taken.out.starts_with("This takes back \"Add the jar\" (Ada Maker, ")) << taken.out;
  EXPECT_NE(taken.out.find("  It changed: jar.txt\n"
                           "✓ Took back \"Add the jar\". Main no longer has it.\n"
                           "  The work is kept as \"ada/jar\". To pick it up and fix it: tarnel start \"ada/jar\"\n"
                           "  Changed your mind? Run tarnel undo again to put it straight back.\n"),
            std::string::npos)
      << taken.out;
  // The jar is gone from main, yet the branch still holds the file, and its last commit still has
  // Ada Maker as author.
  EXPECT_EQ(on_main("git ls-tree --name-only main"), "README.md\n");
  EXPECT_EQ(on_main("git show ada/jar:jar.txt"), "jar\n");
  EXPECT_EQ(on_main("git log -1 --format=%an ada/jar"), "Ada Maker\n");

  // At a terminal the person is asked; saying yes takes the take-back back.
  Ran asked = game_.run_on_terminal({"undo"}, "y\n");
  EXPECT_EQ(asked.status, 0) << asked.out;
  EXPECT_NE(asked.out.find("Go ahead? [y/N] "), std::string::npos) << asked.out;
  EXPECT_EQ(on_main("git ls-tree --name-only main"), "README.md\njar.txt\n");
}

TEST_F(WhoProgram, BackingOutOfAClashLeavesSavedWorkExactlyAsItWas) {
  as_ben();
  // The pull brings jar.txt into Ben's clone. Without it the file would be untracked there, and
  // "commit -a" leaves untracked files out.
  sh(ben_, "git pull -q origin main");
  game_.sandbox().write(ben_, "jar.txt", "ben's jar\n");
  sh(ben_, "git commit -q -am 'Ben' && git push -q origin main");
  sh(game_.game(), "git checkout -q -b ada/lid");
  game_.sandbox().write(game_.game(), "jar.txt", "ada's jar\n");
  // Both sides rewrote the same line of jar.txt, so the merge stops with a conflict and a failing
  // status. The "|| true" lets the setup go on from there.
  sh(game_.game(), "git commit -q -am 'Ada' && git fetch -q && (git merge -q origin/main >/dev/null || true)");
  // A merge that stops on a conflict makes no commit, so HEAD is still Ada's own commit, the one
  // backing out must leave in place.
  const std::string saved = sh(game_.game(), "git rev-parse HEAD");

  // Taking back a ship is refused even with --yes while a merge is half done. The clash stays as
  // it is for the step below.
  Ran refused = game_.run({"undo", "1", "--yes"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("You are in the middle of sorting out a clash, so no ship was taken back.\n"))
      << refused.err;

  Ran backed = game_.run({"undo", "clash", "--yes"});
  ASSERT_EQ(backed.status, 0) << backed.err;
  EXPECT_EQ(backed.out,
            "Backing out throws away anything done so far to sort out the clash.\n"
            "✓ Backed out. Your own saved work is exactly as it was.\n"
            "  The clash is still there: it comes back the next time you save, so sort it out with your teammate "
            "first.\n");
  EXPECT_EQ(sh(game_.game(), "git rev-parse HEAD"), saved);
  // A clean folder makes "git status --porcelain" print nothing, so the output is the jar's text
  // alone only if no change or conflict is left.
  EXPECT_EQ(sh(game_.game(), "git status --porcelain && cat jar.txt"), "ada's jar\n");
  // Git keeps MERGE_HEAD only while a merge is under way, so failing to find it shows that the
  // merge has ended.
  EXPECT_FALSE(game_.sandbox().try_sh(game_.game(), "git rev-parse -q --verify MERGE_HEAD"));
}

}  // namespace
}  // namespace tarnel::cli
