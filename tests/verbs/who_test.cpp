/*
 * Checks what a person is told about their own folder and their teammates' work, both as the
 * printed text and as the Status returned with it. Each test builds a situation with real clones
 * and plain git, then runs who() through who_of() and compares the two results. Text that stays
 * the same is matched exactly, while parts that depend on the date are left out of the match. The
 * later tests cover a remote that cannot be reached and a merge left unfinished.
 */
#include "verbs/who.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/ships.h"
#include "verbs/clash_note.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;

// Ana's folder among Ben's and Cleo's: teammates save, hold and ship with
// plain git, and what Ana's who says is read back whole.
class Who : public testing::AnaAndBen {
 protected:
  // Opening the context comes before the clearing, so that what is read back is what who() itself
  // said. The error message is streamed only when the check fails, so error() is not called on a
  // good result. After a failure the caller gets an empty Status and goes on to its own checks.
  Status who_of(const fs::path& repo, context::Mode mode = context::Mode::CommandLine) {
    context::Context context = team_.open(repo, mode);
    team_.said().clear();
    auto status = who(context);
    EXPECT_TRUE(status) << status.error().message();
    return status.value_or(Status{});
  }
  // Takes holds for a work and requires that they are granted. ASSERT needs a function returning
  // void, and a failure ends this helper but not the test that called it.
  void claim(const fs::path& repo, const std::string& work, const std::vector<std::string>& targets) {
    context::Context context = team_.open(repo);
    ASSERT_FALSE(locks::take_locks(context, work, targets).value().refused);
  }
};

TEST_F(Who, TellsTheWholeStoryOfAFolderAndItsTeam) {
  // A work's title comes from its branch name: "ana/level" reads as "Level" and "cleo/boss-fight"
  // as "Boss fight".
  testing::save_on_branch(team_.sandbox(), ana_, "ana/jar", "jar.txt", "jar\n");
  testing::ship_branch(team_.sandbox(), ana_, "ana/jar", "Add the jar");
  // Ben's saved work was made by an agent, and holds the file it changes.
  team_.sh(ben_, "git fetch -q && git checkout -q -b ben/cave origin/main");
  team_.write(ben_, "cave.txt", "ben's cave\n");
  // The second -m starts a new paragraph, which puts the agent's line where git looks for
  // trailers.
  team_.sh(ben_, "git add -A && git commit -q -m 'Dig' -m 'Tarnel-Agent: Helper' && git push -q -u origin ben/cave");
  claim(ben_, "ben/cave", {"cave.txt"});
  // Cleo holds a file for work she has not saved.
  fs::path cleo = team_.clone("cleo", "Cleo");
  // Nothing is committed or pushed for this work, so the hold is the only trace of Cleo there is.
  claim(cleo, "cleo/boss-fight", {"boss.png"});
  // Ana's own work: one saved file, and the same new file as Ben's, unsaved.
  team_.sh(ana_, "git checkout -q -b ana/level origin/main");
  team_.write(ana_, "level.txt", "level\n");
  team_.sh(ana_, "git add -A && git commit -q -m 'Level' && git push -q -u origin ana/level");
  team_.write(ana_, "cave.txt", "ana's cave\n");

  Status status = who_of(ana_);
  std::string said = team_.said_text();
  // Cuts the text at the blank line before the next section, so Ana's own part is compared whole.
  // If that heading were missing, find() would give npos and the entire text would be compared,
  // which fails and shows what was said.
  EXPECT_EQ(said.substr(0, said.find("\nIn progress\n")),
            "You (Ana)\n"
            "  Working on \"Level\"\n"
            "  Not shipped yet: level.txt, cave.txt\n"
            "  1 file has changes that are not saved. Save with tarnel save.\n"
            "  ! Ben holds cave.txt for \"Cave\". Your change to it cannot ship until that work has, or Ben lets it "
            "go.\n");
  // The match stops after "You and Ben", so the rest of that warning is free to change.
  EXPECT_NE(said.find("\nIn progress\n"
                      "  Ben: \"Cave\", made with Helper, saved just now\n"
                      "    cave.txt\n"
                      "    Holding: cave.txt\n"
                      "    ! You and Ben "),
            std::string::npos)
      << said;
  // The game began when the team was set up, at a fixed date.
  EXPECT_NE(said.find("\n\nHeld, with nothing saved yet\n"
                      "  Cleo: boss.png for \"Boss fight\" (taken just now)\n"
                      "\n"
                      "Recently shipped\n"
                      "  1. Add the jar (Ana, just now)\n"
                      "  2. Begin the game (Seed, "),
            std::string::npos)
      << said;

  EXPECT_EQ(status.name, "Ana");
  EXPECT_EQ(status.branch, "ana/level");
  EXPECT_EQ(status.title, "Level");
  EXPECT_EQ(status.agent, std::nullopt);
  // Both lists count against main: level.txt is saved on the branch and cave.txt is not, so
  // changed has two files and unsaved one.
  EXPECT_EQ(status.changed, (std::vector<std::string>{"level.txt", "cave.txt"}));
  EXPECT_EQ(status.unsaved, std::vector<std::string>{"cave.txt"});
  EXPECT_EQ(status.unsaved_count, 1u);
  // Cleo is not in the team list because she has no saved work; her hold still counts, which makes
  // two locks with Ben's.
  ASSERT_EQ(status.team.size(), 1u);
  EXPECT_EQ(status.team[0].branch, "ben/cave");
  EXPECT_EQ(status.locks.size(), 2u);
  ASSERT_EQ(status.ships.size(), 2u);
  EXPECT_EQ(status.ships[0].subject, "Add the jar");
  EXPECT_TRUE(status.clashes.empty());
  // Ana's branch began at the newest main, after the jar had shipped, so she has nothing to bring
  // in.
  EXPECT_TRUE(status.behind.empty());
  EXPECT_TRUE(status.online);
}

TEST_F(Who, AFolderOnMainWithoutARemoteHasNoWorkAndNoTeam) {
  fs::path lone = team_.lone("lone");
  team_.write(lone, "readme.txt", "Changed.\n");
  Status status = who_of(lone);
  // The whole text can be compared here, since the lone folder's first commit is fresh and its age
  // reads "just now".
  EXPECT_EQ(team_.said_text(),
            "You (Ada)\n"
            "  Not working on anything yet. Begin with tarnel start \"a name\".\n"
            "  Not shipped yet: readme.txt\n"
            "  1 file has changes that are not saved. They go to whatever you start next.\n"
            "\n"
            "This project is not connected to GitHub, so teammates' work cannot be seen.\n"
            "\n"
            "Recently shipped\n"
            "  1. Begin the game (Ada, just now)");
  EXPECT_EQ(status.branch, "main");
  EXPECT_EQ(status.title, std::nullopt);
  EXPECT_FALSE(status.online);
}

// A shipped work shows as no work in progress, yet its holds are still its
// own; a work with nothing changed says so. Worded for the window.
TEST_F(Who, AShippedWorkKeepsItsHoldsAndAnEmptyWorkSaysSo) {
  testing::save_on_branch(team_.sandbox(), ana_, "ana/jar", "jar.txt", "jar\n");
  testing::ship_branch(team_.sandbox(), ana_, "ana/jar", "Add the jar");
  claim(ana_, "ana/jar", {"jar.png"});
  // Two files bring out the plural wording, "2 files have", where the tests above cover the
  // singular.
  team_.write(ana_, "a.txt", "a\n");
  team_.write(ana_, "b.txt", "b\n");
  Status shipped = who_of(ana_, context::Mode::Window);
  EXPECT_TRUE(team_.said_text().starts_with("You (Ana)\n"
                                            "  Not working on anything yet. Begin with Start.\n"
                                            "  Not shipped yet: a.txt, b.txt\n"
                                            "  2 files have changes that are not saved. They go to whatever you "
                                            "start next.\n"
                                            "  Holding: jar.png\n"
                                            "\n"
                                            "No saved work from others.\n"))
      << team_.said_text();
  // The folder is still on the shipped branch; only the missing title says that no work is in
  // progress.
  EXPECT_EQ(shipped.branch, "ana/jar");
  EXPECT_EQ(shipped.title, std::nullopt);

  // Cleaning removes the untracked a.txt and b.txt, which would otherwise follow to the new branch
  // as its changes. The hold on jar.png belongs to ana/jar, so it is not listed under the empty
  // work.
  team_.sh(ana_, "git clean -qfd && git checkout -q -b ana/empty");
  who_of(ana_, context::Mode::Window);
  EXPECT_TRUE(team_.said_text().starts_with("You (Ana)\n  Working on \"Empty\"\n  No changes yet.\n\n")) << team_.said_text();
}

TEST_F(Who, AnUnreachableRemoteIsSaidFirstAndTheRestIsWhatWasKnown) {
  // A path in the sandbox where no repository exists makes the fetch fail at once, without any
  // network.
  team_.sh(ana_, "git remote set-url origin " + (team_.sandbox().root() / "gone.git").string());
  Status status = who_of(ana_);
  EXPECT_TRUE(team_.said_text().starts_with("! Could not reach GitHub. This is what was known last time.\n\nYou (Ana)\n"))
      << team_.said_text();
  EXPECT_FALSE(status.online);
}

// Four files clash; the image worked on since the clash began and the text
// file with its markers gone are no longer listed.
TEST_F(Who, AClashIsSaidOnceAndListsOnlyTheFilesStillClashing) {
  // The length is given because the strings hold a NUL, at which a plain literal would end: one
  // byte, PNG, the NUL and a letter make 6. The NUL also makes git treat the files as binary, so
  // it cannot merge them line by line.
  const std::string png_a("\x89PNG\0a", 6), png_b("\x89PNG\0b", 6), png_c("\x89PNG\0c", 6);
  for (const char* file : {"notes.txt", "story.txt"}) team_.write(ana_, file, "base\n");
  for (const char* file : {"art/hero.png", "art/logo.png"}) team_.write(ana_, file, png_a);
  team_.sh(ana_, "git add -A && git commit -q -m Base && git push -q origin main");
  team_.sh(ben_, "git pull -q");
  for (const char* file : {"notes.txt", "story.txt"}) team_.write(ben_, file, "ben\n");
  for (const char* file : {"art/hero.png", "art/logo.png"}) team_.write(ben_, file, png_b);
  team_.sh(ben_, "git add -A && git commit -q -m Ben && git push -q origin main");
  team_.sh(ana_, "git checkout -q -b ana/edits");
  for (const char* file : {"notes.txt", "story.txt"}) team_.write(ana_, file, "ana\n");
  for (const char* file : {"art/hero.png", "art/logo.png"}) team_.write(ana_, file, png_c);
  // The merge is meant to stop with conflicts, and "|| true" keeps its exit code from failing the
  // whole command.
  team_.sh(ana_, "git add -A && git commit -q -m Ana && git fetch -q && (git merge -q origin/main >/dev/null || true)");
  {
    context::Context context = team_.open(ana_);
    // Notes the clash while the files are as the merge left them. It has to come before the two
    // writes below, as the new hero.png can only be told from an untouched one by comparison with
    // that state.
    note_clash(context, {"art/hero.png", "art/logo.png", "notes.txt", "story.txt"});
  }
  team_.write(ana_, "art/hero.png", png_a);
  team_.write(ana_, "story.txt", "settled\n");

  Status status = who_of(ana_);
  std::string said = team_.said_text();
  std::string line = "  ! A clash is waiting to be sorted out. Run tarnel save to see it.\n";
  // The first and the last place the line is found must be the same, which means it is said
  // exactly once.
  ASSERT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find(line), said.rfind(line));
  // logo.png has not been touched since the clash was noted and notes.txt still has its markers,
  // so these two remain.
  EXPECT_EQ(status.clashes, (std::vector<ConflictEntry>{{"art/logo.png", {}, std::nullopt, 0, false, ClashKind::Uncombinable},
                                                        {"notes.txt", {}, std::nullopt, 0, false, ClashKind::SameLines}}));
}

// A clash being sorted out is bringing Ben's ship in already: only what
// main gained after it is still to bring in.
TEST_F(Who, AClashCountsOnlyTheShipsItIsNotBringingIn) {
  team_.write(ana_, "level.txt", "base\n");
  team_.sh(ana_, "git add -A && git commit -q -m Base && git push -q origin main");
  team_.sh(ben_, "git pull -q");
  team_.write(ben_, "level.txt", "ben\n");
  team_.sh(ben_, "git commit -q -am Walls && git push -q origin main");
  team_.sh(ana_, "git checkout -q -b ana/edits");
  team_.write(ana_, "level.txt", "ana\n");
  team_.sh(ana_, "git commit -q -am Ana && git fetch -q && (git merge -q origin/main >/dev/null 2>&1 || true)");

  // Ana's HEAD does not contain Ben's commit until the merge is finished, so counting from HEAD
  // alone would wrongly list "Walls" as still to come.
  Status clashing = who_of(ana_);
  ASSERT_EQ(clashing.clashes.size(), 1u);
  // The subject is streamed only if the check fails, and then the list is not empty, so front() is
  // valid.
  EXPECT_TRUE(clashing.behind.empty()) << clashing.behind.front().subject;

  team_.write(ben_, "door.txt", "door\n");
  team_.sh(ben_, "git add -A && git commit -q -m Door && git push -q origin main");
  // Ana has not fetched since Ben pushed the door; who() has to learn of it from the remote
  // itself.
  Status later = who_of(ana_);
  EXPECT_EQ(later.behind, (std::vector<Pulled>{{"Ben", "Door"}}));
}

}  // namespace
}  // namespace tarnel::verbs
