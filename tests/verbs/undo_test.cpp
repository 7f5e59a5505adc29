#include "verbs/undo.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/ships.h"
#include "verbs/clash_note.h"
#include "verbs/set_aside.h"
#include "verbs/ship_work.h"
#include "verbs/who.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;

// Ana ships her jar with plain git in the shape of the system's ships; the
// tests take it back from Ana's or Ben's folder.
class Undo : public testing::AnaAndBen {
 protected:
  void SetUp() override {
    AnaAndBen::SetUp();
    if (IsSkipped()) return;
    testing::save_on_branch(team_.sandbox(), ana_, "ana/jar", "jar.txt", "jar\n");
    jar_ = testing::ship_branch(team_.sandbox(), ana_, "ana/jar", "Add the jar");
    team_.sh(ben_, "git pull -q");
  }
  TarnelResult<Undone> undo_in(const fs::path& repo, UndoArgs args, context::Mode mode = context::Mode::CommandLine) {
    context::Context context = team_.open(repo, mode);
    return undo(context, args);
  }
  std::string remote_main() { return team_.sh(team_.remote(), "git rev-parse main"); }
  std::string said() const { return team_.said_text(); }

  std::string jar_;
};

TEST_F(Undo, ATakenBackShipLeavesMainAndItsWorkWaitsOnItsBranch) {
  Undone undone = undo_in(ben_, {" 1 ", true}).value();
  ASSERT_TRUE(undone.taken_back);
  EXPECT_EQ(undone.ship->id, jar_);
  EXPECT_EQ(undone.ship->work, "ana/jar");
  EXPECT_EQ(undone.ship_files, std::vector<std::string>{"jar.txt"});
  ASSERT_TRUE(undone.aside && undone.aside->commit);
  EXPECT_EQ(undone.aside->branch, "ana/jar");
  EXPECT_EQ(said(),
            "This takes back \"Add the jar\" (Ana, just now) for everyone.\n"
            "  It changed: jar.txt\n"
            "✓ Took back \"Add the jar\". Main no longer has it.\n"
            "  The work is kept as \"ana/jar\". To pick it up and fix it: tarnel start \"ana/jar\"\n"
            "  Changed your mind? Run tarnel undo again to put it straight back.");

  EXPECT_EQ(team_.sh(team_.remote(), "git ls-tree --name-only main"), "readme.txt\n");
  EXPECT_EQ(team_.sh(team_.remote(), "git log -1 --format='%(trailers:key=Tarnel-Undo,valueonly)' main"), jar_ + "\n\n");
  // The kept commit: the work's content, on top of the ship and the take-back,
  // by the ship's author, so that shipping the branch again restores it.
  const std::string kept = *undone.aside->commit;
  EXPECT_EQ(team_.sh(team_.remote(), "git rev-parse ana/jar"), kept + "\n");
  EXPECT_EQ(team_.sh(team_.remote(), "git rev-parse " + kept + "^{tree}"), team_.sh(team_.remote(), "git rev-parse " + jar_ + "^{tree}"));
  EXPECT_EQ(team_.sh(team_.remote(), "git log -1 --format='%P|%an|%B' " + kept),
            jar_ + " " + remote_main().substr(0, 40) +
                "|Ana|Bring back: Add the jar\n\nThis was taken off main. It is kept here, not shipped, so it can be "
                "fixed and shipped again.\n\n");
  EXPECT_EQ(team_.sh(team_.remote(), "git merge-tree --write-tree main ana/jar | head -1 | xargs git ls-tree --name-only"),
            "jar.txt\nreadme.txt\n");

  // Taking the take-back back puts the work straight back, keeping nothing aside.
  team_.said().clear();
  Undone redone = undo_in(ben_, {"1", true}).value();
  EXPECT_TRUE(redone.taken_back && redone.ship->is_undo);
  EXPECT_EQ(redone.aside, std::nullopt);
  EXPECT_EQ(said().find("The work is not thrown away"), std::string::npos);
  EXPECT_NE(said().find("\". Main has what it took back again.\n"), std::string::npos) << said();
  EXPECT_EQ(said().find("no longer has it"), std::string::npos) << said();
  EXPECT_EQ(team_.sh(team_.remote(), "git ls-tree --name-only main"), "jar.txt\nreadme.txt\n");
}

// Ana is still on the shipped branch with nothing unsaved: the kept work
// comes straight back into her folder. With an unsaved change it is left.
TEST_F(Undo, TheKeptWorkComesIntoAFolderOnItsBranchOnlyWhenNothingIsUnsaved) {
  Undone undone = undo_in(ana_, {"1", true}).value();
  EXPECT_NE(said().find("  The work is still here in your folder, not shipped. Fix it, then tarnel ship again.\n"),
            std::string::npos)
      << said();
  EXPECT_EQ(team_.sh(ana_, "git rev-parse HEAD"), *undone.aside->commit + "\n");
  EXPECT_TRUE(fs::exists(ana_ / "jar.txt"));

  team_.said().clear();
  undo_in(ben_, {"1", true}).value();  // the jar is back on main
  testing::save_on_branch(team_.sandbox(), ana_, "ana/lid", "lid.txt", "lid\n");
  testing::ship_branch(team_.sandbox(), ana_, "ana/lid", "Add the lid");
  team_.write(ana_, "lid.txt", "unsaved lid\n");
  team_.said().clear();
  undo_in(ana_, {"1", true}).value();
  EXPECT_NE(said().find("  The work is kept as \"ana/lid\". To pick it up and fix it: tarnel start \"ana/lid\"\n"),
            std::string::npos)
      << said();
  EXPECT_EQ(team_.sh(ana_, "cat lid.txt && git status --porcelain"), "unsaved lid\n M lid.txt\n");
}

// A folder on main that takes a ship back has brought in all there is: its
// own take-back is nothing new to bring in, though it is for a teammate.
// Unsaved changes in the way of the take-back keep the folder where it is,
// and the change with it.
class TakingBackOnMain : public Undo {
 protected:
  std::size_t behind_in(const fs::path& folder) {
    context::Context context = team_.open(folder, context::Mode::Window);
    return who(context).value().behind.size();
  }
};

TEST_F(TakingBackOnMain, TheFolderMovesOnWithItsOwnTakeBack) {
  team_.sh(ana_, "git checkout -q main && git pull -q");
  ASSERT_TRUE(undo_in(ana_, {"1", true}).value().taken_back);
  EXPECT_EQ(behind_in(ana_), 0u);
  EXPECT_EQ(team_.sh(ana_, "git rev-parse HEAD"), remote_main());
  EXPECT_FALSE(fs::exists(ana_ / "jar.txt"));
  EXPECT_EQ(team_.sh(ana_, "git status --porcelain"), "");
  EXPECT_EQ(behind_in(ben_), 1u) << "a teammate has the take-back to bring in";
}

TEST_F(TakingBackOnMain, AnUnsavedChangeInTheWayKeepsTheFolderWhereItIs) {
  team_.sh(ana_, "git checkout -q main && git pull -q");
  team_.write(ana_, "jar.txt", "jar, edited\n");
  ASSERT_TRUE(undo_in(ana_, {"1", true}).value().taken_back);
  EXPECT_EQ(team_.sh(ana_, "git rev-parse HEAD"), jar_ + "\n");
  EXPECT_EQ(team_.sh(ana_, "cat jar.txt"), "jar, edited\n");
  EXPECT_EQ(behind_in(ana_), 1u);
}

// Who confirmed in advance, with what name, and whether that counts. When
// it does not, the question is asked, and here nobody can answer it.
struct Asking {
  context::Mode mode;
  std::string which;  // "{short}" stands for the ship's short id
  bool confirm;
  bool asks;
};

TEST_F(Undo, AConfirmationCountsOnlyForAShipNamedExactly) {
  const std::string short_id = jar_.substr(0, 7);
  const Asking cases[] = {
      {context::Mode::CommandLine, "", true, true},       // --yes without naming a ship
      {context::Mode::CommandLine, "1", false, true},
      {context::Mode::Agent, "1", true, true},            // a number may name another ship by now
      {context::Mode::Agent, "{short}", false, true},
      {context::Mode::Window, "", false, true},
  };
  for (const Asking& one : cases) {
    std::string which = one.which == "{short}" ? short_id : one.which;
    team_.said().clear();
    Undone undone = undo_in(ben_, {which, one.confirm}, one.mode).value();
    EXPECT_EQ(undone.needs_confirmation, one.asks) << which;
    EXPECT_FALSE(undone.taken_back) << which;
  }
  EXPECT_EQ(remote_main(), jar_ + "\n");

  team_.said().clear();
  undo_in(ben_, {"", false}).value();
  EXPECT_TRUE(said().ends_with("  The work is not thrown away: it goes back to its branch, unshipped, so it can be fixed "
                               "and shipped again.\n\nNothing was changed. To go ahead: tarnel undo " +
                               short_id + " --yes"))
      << said();
  team_.said().clear();
  undo_in(ben_, {"1", true}, context::Mode::Agent).value();
  EXPECT_TRUE(said().ends_with("Nothing was changed. To go ahead: the \"undo\" tool with which: \"" + short_id +
                               "\", confirm: true\n  The id names this exact ship, so the right one is taken back "
                               "even if a teammate ships in the meantime."))
      << said();

  // The person says no.
  context::Context declining = team_.open_answering(ben_, context::kNo);
  Undone declined = undo(declining, {"", false}).value();
  EXPECT_EQ(team_.asked(), std::vector<std::string>{"Go ahead?"});
  EXPECT_FALSE(declined.taken_back || declined.needs_confirmation || declined.backed_out);
  EXPECT_TRUE(said().ends_with("\nNothing was changed.")) << said();

  // An agent that names the ship by its id is not asked.
  Undone taken = undo_in(ben_, {short_id.substr(0, 5), true}, context::Mode::Agent).value();
  EXPECT_TRUE(taken.taken_back);
  EXPECT_NE(remote_main(), jar_ + "\n");
}

TEST_F(Undo, RefusalsChangeNothing) {
  auto first = undo_in(ben_, {"2", true});
  EXPECT_EQ(first.error().message(), "\"Begin the game\" is where the project began, so there is nothing before it to go back to.");
  EXPECT_EQ(first.error().hints(), std::vector<std::string>{"Nothing was changed."});
  EXPECT_EQ(undo_in(ben_, {"9", true}).error().message(), "There is no ship number 9. tarnel who lists the recent ones.");
  auto no_clash = undo_in(ben_, {"Clash", true});
  EXPECT_EQ(no_clash.error().message(), "There is no clash waiting to be sorted out, so there is nothing to back out of.");
  EXPECT_EQ(remote_main(), jar_ + "\n");

  fs::path lone = team_.lone("lone");
  EXPECT_EQ(undo_in(lone, {"1", true}).error().message(),
            "This project is not connected to GitHub yet, so there is nowhere to undo on.");
  team_.sh(ben_, "git remote set-url origin " + (team_.sandbox().root() / "gone.git").string());
  EXPECT_EQ(undo_in(ben_, {"1", true}).error().message(), "Could not reach GitHub.");
}

// Ana's work clashes with Ben's ship over notes.txt and story.txt, and the
// clash note records both files as they were when the clash began.
class BackingOut : public Undo {
 protected:
  void SetUp() override {
    Undo::SetUp();
    if (IsSkipped()) return;
    for (const char* file : {"notes.txt", "story.txt"}) team_.write(ben_, file, "ben\n");
    team_.sh(ben_, "git add -A && git commit -q -m Ben && git push -q origin main");
    team_.sh(ana_, "git checkout -q -b ana/notes");
    for (const char* file : {"notes.txt", "story.txt"}) team_.write(ana_, file, "ana\n");
    team_.sh(ana_, "git add -A && git commit -q -m Ana && git fetch -q && (git merge -q origin/main >/dev/null || true)");
    saved_ = team_.sh(ana_, "git rev-parse HEAD");
  }
  void note() {
    context::Context context = team_.open(ana_);
    note_clash(context, {"notes.txt", "story.txt"});
  }
  void expect_backed_out() {
    EXPECT_EQ(team_.sh(ana_, "git rev-parse HEAD"), saved_);
    EXPECT_EQ(team_.sh(ana_, "git status --porcelain && cat notes.txt story.txt"), "ana\nana\n");
    EXPECT_FALSE(fs::exists(ana_ / ".git" / std::string(kClashNoteName)));
    EXPECT_TRUE(said().ends_with("✓ Backed out. Your own saved work is exactly as it was.\n"
                                 "  The clash is still there: it comes back the next time you save, so sort it out "
                                 "with your teammate first."))
        << said();
  }
  std::string saved_;
};

TEST_F(BackingOut, UntouchedClashFilesAreLeftAtOnceWithoutAsking) {
  note();
  Undone undone = undo_in(ana_, {"", false}).value();
  EXPECT_TRUE(undone.backed_out);
  EXPECT_TRUE(undone.clash_files.empty());
  expect_backed_out();
  EXPECT_EQ(said().find("Backing out throws away"), std::string::npos);
}

TEST_F(BackingOut, WorkOnTheClashIsNamedAndAskedAbout) {
  note();
  team_.write(ana_, "story.txt", "settled by hand\n");
  // --yes counts only with "clash": an empty name is still asked about.
  Undone asked = undo_in(ana_, {"", true}).value();
  EXPECT_TRUE(asked.needs_confirmation);
  EXPECT_EQ(asked.clash_files, std::vector<std::string>{"story.txt"});
  EXPECT_EQ(said(),
            "Backing out throws away what has been done so far to sort out the clash, in 1 file:\n"
            "    story.txt\n"
            "\n"
            "Nothing was changed. To keep it and finish the clash: tarnel save\n"
            "To back out anyway: tarnel undo clash --yes");
  EXPECT_EQ(team_.sh(ana_, "cat story.txt"), "settled by hand\n");

  team_.said().clear();
  Undone undone = undo_in(ana_, {"  CLASH ", true}).value();
  EXPECT_TRUE(undone.backed_out);
  expect_backed_out();
}

TEST_F(BackingOut, WithoutANoteAnythingDoneIsLostSoThePersonIsAsked) {
  context::Context context = team_.open_answering(ana_, context::kYes);
  Undone undone = undo(context, {"", false}).value();
  EXPECT_EQ(team_.asked(), std::vector<std::string>{"Throw that away and back out?"});
  EXPECT_TRUE(said().starts_with("Backing out throws away anything done so far to sort out the clash.\n")) << said();
  EXPECT_TRUE(undone.backed_out);
  expect_backed_out();
}

TEST_F(BackingOut, NamingAShipDuringAClashIsRefused) {
  auto refused = undo_in(ana_, {"1", true});
  EXPECT_EQ(refused.error().message(), "You are in the middle of sorting out a clash, so no ship was taken back.");
  EXPECT_EQ(refused.error().hints(),
            (std::vector<std::string>{"Nothing was changed. Deal with the clash first:", "  Finish it: tarnel save",
                                      "  Or back out of it: tarnel undo", "Then take the ship back."}));
  EXPECT_EQ(team_.sh(ana_, "git rev-parse -q --verify MERGE_HEAD >/dev/null && echo merging"), "merging\n");
}

// A pull request's merge carries no Tarnel-Branch trailer: its title names
// the work, and the kept commit is by the request's author, not the merger.
TEST_F(Undo, APullRequestsWorkIsFoundByItsTitleAndKeptUnderItsAuthor) {
  testing::save_on_branch(team_.sandbox(), ana_, "ana/lid", "lid.txt", "lid\n");
  team_.sh(ben_, "git fetch -q && git merge -q --no-ff origin/ana/lid -m 'Merge pull request #7 from ana/ana/lid'"
                 " && git push -q origin main");
  Undone undone = undo_in(ben_, {"1", true}).value();
  ASSERT_TRUE(undone.aside && undone.aside->commit);
  EXPECT_EQ(undone.ship->work, "ana/lid");
  EXPECT_EQ(team_.sh(team_.remote(), "git log -1 --format=%an ana/lid"), "Ana\n");
}

// Ana picked her jar back up after it shipped: her branch is on the remote
// again with one more commit, and Ben's ship changed the same line since.
class KeepingAside : public Undo {
 protected:
  void ana_goes_on(const std::string& file, const std::optional<std::string>& content) {
    if (content) {
      team_.write(ana_, file, *content);
    } else {
      fs::remove(ana_ / file);
    }
    team_.sh(ana_, "git add -A && git commit -q -m 'Go on' && git push -q -u origin ana/jar");
  }
};

TEST_F(KeepingAside, WorkThatNoLongerCombinesWithMainIsLeftInTheHistory) {
  ana_goes_on("readme.txt", "Ana's game.\n");
  team_.write(ben_, "readme.txt", "Ben's game.\n");
  team_.sh(ben_, "git commit -q -am 'Rename the game' && git push -q origin main");
  Undone undone = undo_in(ben_, {"2", true}).value();
  EXPECT_TRUE(undone.taken_back);
  ASSERT_TRUE(undone.aside);
  EXPECT_TRUE(undone.aside->failed);
  EXPECT_EQ(undone.aside->commit, std::nullopt);
  EXPECT_NE(said().find("! Could not set the undone work aside on \"ana/jar\" automatically. It is not lost: it is "
                        "still in the project's history as " +
                        jar_.substr(0, 7) + ".\n"),
            std::string::npos)
      << said();
  EXPECT_EQ(team_.sh(team_.remote(), "git ls-tree --name-only main"), "readme.txt\n");
  EXPECT_EQ(team_.sh(team_.remote(), "git show ana/jar:readme.txt"), "Ana's game.\n");
}

// The remote refuses the kept commit (here a hook; in life, a teammate who
// pushed to the branch meanwhile): main is still updated, and the person is
// told where the work still is.
TEST_F(KeepingAside, ARefusedPushOfTheKeptWorkIsToldAndMainStillTakesTheUndo) {
  team_.write(team_.remote(), "hooks/pre-receive", "#!/bin/sh\n! grep -q ' refs/heads/ana/jar$'\n");
  team_.sh(team_.remote(), "chmod +x hooks/pre-receive");
  Undone undone = undo_in(ben_, {"1", true}).value();
  EXPECT_TRUE(undone.taken_back);
  ASSERT_TRUE(undone.aside);
  EXPECT_TRUE(undone.aside->failed);
  EXPECT_EQ(undone.aside->commit, std::nullopt);
  EXPECT_NE(said().find("! Could not set the undone work aside on \"ana/jar\" automatically."), std::string::npos)
      << said();
  EXPECT_EQ(team_.sh(team_.remote(), "git ls-tree --name-only main"), "readme.txt\n");
  EXPECT_FALSE(team_.try_sh(team_.remote(), "git rev-parse -q --verify refs/heads/ana/jar"));
}

TEST_F(KeepingAside, ABranchThatAlreadyLacksTheWorkGetsNothing) {
  ana_goes_on("jar.txt", std::nullopt);
  const std::string branch = team_.sh(team_.remote(), "git rev-parse ana/jar");
  Undone undone = undo_in(ben_, {"1", true}).value();
  EXPECT_TRUE(undone.taken_back);
  EXPECT_EQ(undone.aside, std::nullopt);
  EXPECT_EQ(said().find("The work is kept"), std::string::npos) << said();
  EXPECT_EQ(team_.sh(team_.remote(), "git rev-parse ana/jar"), branch);
}

// A merge titled as a pull request from main names no work: the remote
// branch whose tip it merged does, even when another branch builds on it.
TEST_F(Undo, AMergesWorkIsTheRemoteBranchAtItsMergedTip) {
  testing::save_on_branch(team_.sandbox(), ben_, "ben/fix", "fix.txt", "fix\n");
  team_.sh(ben_, "git checkout -q -b ben/more && git commit -q --allow-empty -m More && git push -q -u origin ben/more");
  team_.sh(ben_, "git checkout -q main && git pull -q && git merge -q --no-ff ben/fix -m 'Merge pull request #3 from "
                 "owner/main' && git push -q origin main");
  context::Context context = team_.open(ben_);
  ASSERT_TRUE(fetch_remote(context).value());
  Ship merged = recent_ships(context, 1).value().front();
  EXPECT_EQ(work_of_ship(context, merged).value(), "ben/fix");
  // A ship that is no merge, without a trailer, comes from no known work.
  team_.sh(ben_, "git commit -q --allow-empty -m Plain && git push -q origin main");
  ASSERT_TRUE(fetch_remote(context).value());
  EXPECT_EQ(work_of_ship(context, recent_ships(context, 1).value().front()).value(), "");
}

struct TitleCase {
  std::string title;
  std::optional<std::string> branch;
};

TEST(PullRequestTitle, NamesTheBranchOnlyInTheExactShape) {
  const TitleCase cases[] = {
      {"Merge pull request #12 from ana/ana/cave-level", "ana/cave-level"},
      {"Merge pull request #1 from owner/main", "main"},
      {"Merge pull request #12 from ana/", std::nullopt},
      {"Merge pull request #12 from /cave", std::nullopt},
      {"Merge pull request # from ana/cave", std::nullopt},
      {"Merge pull request #12 from ana/cave level", std::nullopt},
      {"Merge pull request #12 into ana/cave", std::nullopt},
      {"Merge branch 'ana/cave'", std::nullopt},
  };
  for (const TitleCase& one : cases) EXPECT_EQ(pull_request_title_branch(one.title), one.branch) << one.title;
}

TEST(SetAsideBranch, IsTheWorkElseMadeFromTheAuthorAndTitle) {
  Ship ship;
  ship.work = "ben/cave";
  EXPECT_EQ(set_aside_branch(ship), "ben/cave");
  ship.work.clear();
  ship.author = "Ana María Pérez";
  ship.subject = "Add the Cave, level 2!";
  EXPECT_EQ(set_aside_branch(ship), "ana/add-the-cave-level-2");
  ship.author.clear();
  ship.subject = "!!!";
  EXPECT_EQ(set_aside_branch(ship), "someone/work");
}

}  // namespace
}  // namespace tarnel::verbs
