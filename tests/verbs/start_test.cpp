/*
 * Runs the start, branch-naming and begin verbs against real git repositories and checks the
 * results in three places: the returned values, the text said to the person, and what git itself
 * reports. Most tests share two clones of one remote, so work pushed from one folder can be met
 * from the other. Said text piles up within a test, so it is cleared before a check that must see
 * just the latest call. The last test uses fresh repositories instead, since a game can begin just
 * once in each.
 */
#include "verbs/start.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "verbs/begin.h"
#include "verbs/branch_settings.h"
#include "verbs/names.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

class Starting : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    // The two-word name matters: the branches expected below start with razo/ alone, with nothing
    // of the second word.
    razo_ = team_.clone("razo", "Razo Doe");
    ben_ = team_.clone("ben", "Ben");
  }
  // Keeps git's trailing newline, so expected values end in \n. The command fails on a detached
  // HEAD, which has no branch to name.
  std::string head() { return team_.sh(razo_, "git symbolic-ref --short HEAD"); }
  GameTeam team_;
  fs::path razo_, ben_;
};

TEST_F(Starting, ATypedNameBecomesThePersonsBranchWithItsTitle) {
  context::Context razo = team_.open(razo_);
  team_.write(razo_, "idea.txt", "unsaved\n");
  StartedWork started = start(razo, "Cookie Jar\nmore words that are not the name").value();
  EXPECT_EQ(started.branch, "razo/cookie-jar");
  EXPECT_EQ(started.title, "Cookie Jar");
  EXPECT_TRUE(started.is_new);
  EXPECT_EQ(head(), "razo/cookie-jar\n");
  EXPECT_TRUE(fs::exists(razo_ / "idea.txt"));
  // The capital J shows that the typed title was kept: the branch name alone would give "Cookie
  // jar", as it does for the teammate's branch further down.
  EXPECT_EQ(work_title(razo, "razo/cookie-jar").value(), "Cookie Jar");
  std::string said = team_.said_text();
  EXPECT_NE(said.find("✓ Started \"Cookie Jar\".\n  The changes you had already made came along."), std::string::npos);
  EXPECT_NE(said.find("Make your changes, then tarnel save as often as you like. When it is ready for everyone: "
                      "tarnel ship."),
            std::string::npos);

  team_.said().clear();
  // Different capitals give the same slug, cookie-jar, so this finds the current branch instead of
  // making a second one.
  StartedWork again = start(razo, "cookie jar").value();
  EXPECT_FALSE(again.is_new);
  EXPECT_EQ(team_.said_text(), "• You are already working on \"Cookie Jar\".");
}

TEST_F(Starting, NamesWithoutLettersOrOfMainAreRefused) {
  context::Context razo = team_.open(razo_);
  // Just the first line can name the work; a blank one is refused, not replaced by the second.
  auto blank = start(razo, "   \nsecond line");
  EXPECT_EQ(blank.error().message(), "Give the work a short name.");
  EXPECT_EQ(blank.error().hints(), std::vector<std::string>{"For example: tarnel start \"cookie jar\""});
  EXPECT_EQ(start(razo, "!!!").error().message(), "That name has no letters or numbers in it. Try a few plain words.");
  // A branch path that git refuses is a plain name, slugged.
  EXPECT_EQ(resolve_branch(razo, "ana/..", "razo").value().branch, "razo/ana");
  // Git refuses a branch name ending in .lock, so the whole text is slugged, slash and dot
  // becoming hyphens, and put under the person's prefix.
  EXPECT_EQ(resolve_branch(razo, "x/y.lock", "razo").value().branch, "razo/x-y-lock");
  EXPECT_FALSE(checked_branch("razo/../../etc"));
  EXPECT_TRUE(checked_branch("razo/cookie-jar"));
  context::Context agent = team_.open(razo_, context::Mode::Agent);
  EXPECT_EQ(start(agent, "").error().hints(),
            std::vector<std::string>{"For example: the \"start\" tool with name: \"cookie jar\""});
}

TEST_F(Starting, ATeammatesBranchIsPickedUpOrPointedOut) {
  // The other clone was made before this push, so it has to learn of the branch from the remote.
  team_.sh(ben_, "git checkout -q -b ben/cookie-jar && git commit -q --allow-empty -m 'Ben starts' && "
                 "git push -q origin ben/cookie-jar");
  context::Context razo = team_.open(razo_);
  StartedWork mine = start(razo, "cookie jar").value();
  EXPECT_EQ(mine.branch, "razo/cookie-jar");
  EXPECT_NE(team_.said_text().find("• A teammate already has work called that: ben/cookie-jar. To join theirs "
                                   "instead: tarnel start ben/cookie-jar"),
            std::string::npos);
  // Joining: the branch exists on the remote only and is tracked.
  StartedWork joined = start(razo, "ben/cookie-jar").value();
  EXPECT_FALSE(joined.is_new);
  EXPECT_EQ(head(), "ben/cookie-jar\n");
  EXPECT_EQ(team_.sh(razo_, "git rev-parse --abbrev-ref @{u}"), "origin/ben/cookie-jar\n");
  EXPECT_NE(team_.said_text().find("✓ Picked \"Cookie jar\" back up where it was left."), std::string::npos);
}

TEST_F(Starting, LeavingAWorkSavesItAndAShippedWorkStartsAgain) {
  context::Context razo = team_.open(razo_);
  ASSERT_TRUE(start(razo, "jar"));
  team_.write(razo_, "jar.txt", "jar\n");
  ASSERT_TRUE(start(razo, "lid"));
  EXPECT_NE(team_.said_text().find("✓ Saved your work on \"Jar\" first."), std::string::npos);
  // Looking in the remote shows that leaving the work pushed it as well as committing it.
  EXPECT_EQ(team_.sh(team_.remote(), "git ls-tree --name-only razo/jar"), "jar.txt\nreadme.txt\n");
  EXPECT_FALSE(fs::exists(razo_ / "jar.txt"));  // the new work begins at main

  // The jar ships; starting it again begins afresh from main.
  team_.sh(razo_, "git push -q origin razo/jar:main && git fetch -q");
  EXPECT_TRUE(work_in_main(razo, "razo/jar").value());
  team_.said().clear();
  StartedWork again = start(razo, "jar").value();
  EXPECT_FALSE(again.is_new);
  EXPECT_NE(team_.said_text().find("✓ Started \"Jar\" again. Everything it held before has already shipped."),
            std::string::npos);
  // The restarted branch is live work again and must not count as shipped, although all it held
  // before is in main.
  EXPECT_FALSE(work_all_shipped(razo, "razo/jar").value());
}

TEST_F(Starting, SaveAndShipKnowWhichWorkTheyActOn) {
  context::Context razo = team_.open(razo_);
  auto on_main = work_for_message(razo, "");
  EXPECT_EQ(on_main.error().message(), "You are on main, where finished work lives.");
  EXPECT_EQ(on_main.error().hints().back(), "Any changes you have already made come along.");
  team_.write(razo_, "idea.txt", "unsaved\n");
  // On main the message doubles as the name of new work; once on that branch, an empty message is
  // enough.
  EXPECT_EQ(work_for_message(razo, "Add the idea").value(), "razo/add-the-idea");
  EXPECT_TRUE(fs::exists(razo_ / "idea.txt"));
  EXPECT_EQ(work_for_message(razo, "").value(), "razo/add-the-idea");
  team_.sh(razo_, "git checkout -q --detach");
  EXPECT_EQ(work_for_message(razo, "").error().message(), "You are not on any piece of work.");
}

TEST_F(Starting, BeginningAGameMakesOneFirstVersion) {
  fs::path fresh = team_.sandbox().init("fresh");
  team_.sh(fresh, "git config user.name Ada && git config user.email ada@example.com");
  // This pattern ignores every file, itself included, so an ordinary add stages nothing, yet the
  // first version must still be made.
  team_.write(fresh, ".gitignore", "*\n");
  context::Context context = team_.open(fresh);
  ASSERT_TRUE(begin_game(context, "  Space Race \n", {}));
  EXPECT_EQ(team_.sh(fresh, "git log --format=%s"), "Begin Space Race\n");
  EXPECT_EQ(begin_game(context, "Again", {}).error().message(), "This game already has a first version.");
  EXPECT_EQ(team_.sh(fresh, "git rev-list --count HEAD"), "1\n");

  fs::path with_files = team_.sandbox().init("with-files");
  team_.sh(with_files, "git config user.name Ada && git config user.email ada@example.com");
  team_.write(with_files, "level.txt", "level\n");
  context::Context second = team_.open(with_files);
  EXPECT_TRUE(begin_game(second, "Jar", {}).value().committed);
  EXPECT_EQ(team_.sh(with_files, "git log --format=%s"), "Begin Jar\n");
}

}  // namespace
}  // namespace tarnel::verbs
