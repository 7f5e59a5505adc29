#include "verbs/save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "support/game_team.h"
#include "support/large_files.h"
#include "support/test_data.h"
#include "text/text.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

constexpr char kUpToDate[] = "• Nothing new to save. You are up to date with main.";
constexpr char kBackedUp[] = "✓ Backed up to the shared repository.";
constexpr char kNotBackedUp[] = "! Saved on this computer, but it could not be backed up to the shared repository.";
constexpr char kUnreachable[] =
    "! Saved on this computer, but GitHub could not be reached. Save again when you are back online.";

// Ana has a clone of the team's remote and a piece of work in progress.
class Saving : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    team_.sh(ana_, "git checkout -q -b ana/level");
  }
  std::string git(const fs::path& repo, const std::string& line) {
    return std::string(text::trim(team_.sh(repo, "git " + line)));
  }
  std::string head(const fs::path& repo) { return git(repo, "rev-parse HEAD"); }
  std::string remote_copy(const std::string& branch) {
    return git(team_.remote(), "rev-parse -q --verify refs/heads/" + branch + " || true");
  }
  bool said(std::string_view line) {
    const auto& lines = team_.said();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Saves Ana's folder with a context opened for this save alone.
  TarnelResult<Saved> save_ana(SaveArgs args = {}, context::Mode mode = context::Mode::CommandLine) {
    team_.said().clear();
    context::Context ana = team_.open(ana_, mode);
    return save(ana, args);
  }
  // The remote refuses pushes to Ana's work: the next `times` ones, or all.
  void refuse_pushes(const std::string& times) {
    team_.write(team_.remote(), "hooks/pre-receive",
                "#!/bin/sh\nn=$(cat refusals 2>/dev/null || echo 0)\n"
                "if [ " + times + " = all ] || [ \"$n\" -lt " + (times == "all" ? "0" : times) +
                    " ]; then echo $((n+1)) > refusals; echo 'no pushes today' >&2; exit 1; fi\n");
    team_.sh(team_.remote(), "chmod +x hooks/pre-receive");
  }

  GameTeam team_;
  fs::path ana_;
};

TEST_F(Saving, CommitsOnTheWorkBacksItUpAndThenHasNothingNew) {
  team_.write(ana_, "level.txt", "a level\n");
  auto saved = save_ana({.message = "First level"});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->branch, "ana/level");
  EXPECT_TRUE(saved->committed);
  EXPECT_TRUE(saved->backed_up);
  EXPECT_EQ(remote_copy("ana/level"), head(ana_));
  EXPECT_EQ(git(ana_, "log -1 --format=%s"), "First level");
  EXPECT_EQ(team_.said(), (std::vector<std::string>{"✓ Saved \"First level\" (1 file)", kBackedUp}));

  std::string before = head(ana_);
  auto again = save_ana();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(again->committed);
  EXPECT_TRUE(again->backed_up);
  EXPECT_EQ(head(ana_), before);
  EXPECT_EQ(team_.said(), std::vector<std::string>{kUpToDate});
}

TEST_F(Saving, ALaggingRemoteCopyIsPushedUnlessMainAlreadyHoldsTheWork) {
  team_.write(ana_, "level.txt", "a level\n");
  team_.commit_all(ana_, "Saved while offline");
  auto saved = save_ana();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_FALSE(saved->committed);
  EXPECT_EQ(remote_copy("ana/level"), head(ana_));
  EXPECT_EQ(team_.said(), std::vector<std::string>{kUpToDate});

  // Another save offline, and then the work reaches main another way.
  std::string pushed = remote_copy("ana/level");
  team_.write(ana_, "level.txt", "a bigger level\n");
  team_.commit_all(ana_, "Saved offline again");
  team_.sh(ana_, "git push -q origin HEAD:main");
  saved = save_ana();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->backed_up);
  EXPECT_EQ(remote_copy("ana/level"), pushed);
  EXPECT_EQ(team_.said(), std::vector<std::string>{kUpToDate});
}

TEST_F(Saving, AProjectWithoutARemoteSavesOnThisComputerOnly) {
  ana_ = team_.lone("alone");
  team_.sh(ana_, "git checkout -q -b ada/level");
  team_.write(ana_, "level.txt", "a level\n");
  auto saved = save_ana();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->committed);
  EXPECT_FALSE(saved->backed_up);
  EXPECT_TRUE(said("• Saved on this computer only: the project is not connected to GitHub.")) << team_.said_text();

  saved = save_ana();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(team_.said(), std::vector<std::string>{"• Nothing new to save."});
}

TEST_F(Saving, OnMainAMessageStartsAPieceOfWorkAndNoMessageIsRefused) {
  team_.sh(ana_, "git checkout -q main");
  team_.write(ana_, "level.txt", "a level\n");
  auto refused = save_ana();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "You are on main, where finished work lives.");
  EXPECT_EQ(git(ana_, "status --porcelain"), "?? level.txt");

  auto saved = save_ana({.message = "Cave level"});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->branch, "ana/cave-level");
  EXPECT_EQ(git(ana_, "rev-parse --abbrev-ref HEAD"), "ana/cave-level");
  EXPECT_EQ(remote_copy("ana/cave-level"), head(ana_));
  EXPECT_EQ(git(team_.remote(), "rev-parse main"), git(ana_, "rev-parse origin/main"));
}

TEST_F(Saving, AChoiceOfSideWithoutAClashIsRefusedBeforeAnythingIsCommitted) {
  team_.write(ana_, "level.txt", "a level\n");
  auto refused = save_ana({.keep = "mine"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "There is no clash to settle right now, so there is nothing to choose between.");
  EXPECT_EQ(git(ana_, "status --porcelain"), "?? level.txt");
  // An empty choice is no choice.
  EXPECT_TRUE(save_ana({.keep = ""}));
}

TEST_F(Saving, AClashBacksUpTheSavesFirstAndASideSettlesIt) {
  fs::path ben = team_.clone("ben", "Ben");
  team_.write(ben, "readme.txt", "Ben's game.\n");
  team_.sh(ben, "git commit -qam 'Ben renames the game' && git push -q origin main");
  team_.write(ana_, "readme.txt", "Ana's game.\n");

  auto clashed = save_ana({.message = "Ana renames the game"});
  ASSERT_FALSE(clashed);
  EXPECT_EQ(clashed.error().kind(), ErrorKind::Clashing);
  EXPECT_EQ(remote_copy("ana/level"), head(ana_));

  auto settled = save_ana({.keep = "mine"});
  ASSERT_TRUE(settled) << settled.error().message();
  EXPECT_TRUE(settled->backed_up);
  EXPECT_EQ(team_.sh(ana_, "cat readme.txt"), "Ana's game.\n");
  EXPECT_EQ(remote_copy("ana/level"), head(ana_));
  EXPECT_TRUE(said(kBackedUp)) << team_.said_text();
}

TEST_F(Saving, ARefusedPushIsTriedOnceMoreAndThenReported) {
  struct Case {
    std::string refusals;
    bool backed_up;
  };
  for (const Case& c : {Case{"1", true}, Case{"all", false}}) {
    SCOPED_TRACE(c.refusals);
    team_.sh(team_.remote(), "rm -f refusals");
    refuse_pushes(c.refusals);
    team_.write(ana_, "level.txt", "level " + c.refusals + "\n");
    auto saved = save_ana();
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_TRUE(saved->committed);
    EXPECT_EQ(saved->backed_up, c.backed_up);
    EXPECT_EQ(remote_copy("ana/level") == head(ana_), c.backed_up);
    if (c.backed_up) {
      EXPECT_EQ(team_.said().back(), kBackedUp);
      continue;
    }
    ASSERT_GE(team_.said().size(), 3u);
    EXPECT_EQ(team_.said()[1], kNotBackedUp);
    EXPECT_TRUE(team_.said()[2].starts_with("    ")) << team_.said()[2];
    EXPECT_NE(team_.said()[2].find("no pushes today"), std::string::npos) << team_.said()[2];
    EXPECT_LE(std::count(team_.said()[2].begin(), team_.said()[2].end(), '\n'), 5);
  }
}

// The locks step looks at HEAD while the push runs; when the push is
// refused because the work's other copy moved on, what that copy brings in
// must be held as well, so the look is made again on the merged HEAD.
TEST_F(Saving, AWorkCopyBroughtInAfterARefusedPushHasItsFilesHeld) {
  team_.write(ana_, "level.txt", "a level\n");
  ASSERT_TRUE(save_ana({.message = "First level"}));
  fs::path laptop = team_.clone("laptop", "Ana");
  team_.write(laptop, "boss.png", std::string("png\0boss", 8));
  team_.sh(laptop, "git checkout -q ana/level && git add boss.png && git commit -qm 'Add boss' && "
                   "git push -q origin HEAD:refs/heads/side");
  // The first push finds the work's remote copy moved to the laptop's.
  team_.write(team_.remote(), "hooks/pre-receive",
              "#!/bin/sh\nif [ ! -e moved ]; then touch moved; env -u GIT_QUARANTINE_PATH git update-ref refs/heads/ana/level refs/heads/side; "
              "echo 'moved on' >&2; exit 1; fi\n");
  team_.sh(team_.remote(), "chmod +x hooks/pre-receive");

  team_.write(ana_, "hero.png", std::string("png\0hero", 8));
  auto saved = save_ana();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->backed_up);
  EXPECT_EQ(remote_copy("ana/level"), head(ana_));
  EXPECT_EQ(saved->held, (std::vector<std::string>{"boss.png", "hero.png"})) << team_.said_text();
}

// The remote's branches are listed while the push runs; when the push is
// refused and bringing the latest in fetches a teammate's new work, that
// listing is out of date, and the work must still be among the overlaps.
TEST_F(Saving, ATeammatesWorkFetchedAfterARefusedPushIsAmongTheOverlaps) {
  team_.write(ana_, "level.txt", "a level\n");
  ASSERT_TRUE(save_ana({.message = "First level"}));
  fs::path ben = team_.clone("ben", "Ben");
  team_.write(ben, "readme.txt", "Ben's game.\n");
  team_.sh(ben, "git checkout -q -b ben/title && git commit -qam 'Ben renames' && "
                "git push -q origin HEAD:refs/hidden/ben");
  // The first push finds Ben's work just arrived on the remote.
  team_.write(team_.remote(), "hooks/pre-receive",
              "#!/bin/sh\nif [ ! -e shown ]; then touch shown; env -u GIT_QUARANTINE_PATH git update-ref "
              "refs/heads/ben/title refs/hidden/ben; echo 'try again' >&2; exit 1; fi\n");
  team_.sh(team_.remote(), "chmod +x hooks/pre-receive");

  team_.write(ana_, "readme.txt", "Ana's game.\n");
  auto saved = save_ana();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->backed_up);
  ASSERT_EQ(saved->overlaps.size(), 1u) << team_.said_text();
  EXPECT_EQ(saved->overlaps[0].branch, "ben/title");
}

TEST_F(Saving, LocksAreTakenOnlyOnceTheWorkIsBackedUp) {
  team_.write(ana_, "hero.png", std::string("png\0ana", 7));
  team_.sh(team_.sandbox().root(), "mv remote.git away.git");
  auto offline = save_ana();
  ASSERT_TRUE(offline) << offline.error().message();
  EXPECT_TRUE(offline->committed);
  EXPECT_FALSE(offline->backed_up);
  EXPECT_TRUE(offline->held.empty());
  EXPECT_EQ(team_.said(),
            (std::vector<std::string>{"✓ Saved \"Add hero.png\" (1 file)", kUnreachable,
                                      "! hero.png is not held for this work yet. The next save that reaches GitHub "
                                      "holds it."}));

  team_.sh(team_.sandbox().root(), "mv away.git remote.git");
  auto online = save_ana();
  ASSERT_TRUE(online) << online.error().message();
  EXPECT_EQ(online->held, std::vector<std::string>{"hero.png"});
  EXPECT_TRUE(said("✓ You now hold hero.png: no other work can ship a change to it until this work ships."))
      << team_.said_text();

  // Once the work changes it no more, the lock goes.
  team_.sh(ana_, "git rm -q hero.png");
  auto dropped = save_ana();
  ASSERT_TRUE(dropped) << dropped.error().message();
  EXPECT_EQ(dropped->let_go, std::vector<std::string>{"hero.png"});
  EXPECT_TRUE(said("• Let go of hero.png: this work no longer changes it.")) << team_.said_text();
}

TEST_F(Saving, TeammatesOverlapsAreSaidExceptInTheWindowAndAlwaysReturned) {
  fs::path ben = team_.clone("ben", "Ben");
  team_.write(ben, "readme.txt", "Ben's game.\n");
  team_.sh(ben, "git checkout -q -b ben/title && git commit -qam 'Ben renames' && git push -q origin ben/title");
  for (context::Mode mode : {context::Mode::Window, context::Mode::CommandLine}) {
    SCOPED_TRACE(static_cast<int>(mode));
    team_.write(ana_, "readme.txt", mode == context::Mode::Window ? "Ana's game.\n" : "Ana's own game.\n");
    auto saved = save_ana({}, mode);
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_EQ(saved->overlaps.size(), 1u);
    EXPECT_EQ(saved->overlaps[0].branch, "ben/title");
    std::vector<std::string> lines = overlap_lines(saved->overlaps[0]);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(said(lines[0]), mode != context::Mode::Window) << team_.said_text();
  }
}

// The commands of the git runs logged so far, and the log emptied.
std::vector<std::string> commands_in(const fs::path& log) {
  std::vector<std::string> commands;
  std::string text = testing::read_file_text(log);
  for (std::string_view line : text::split(text, '\n')) {
    if (!line.empty()) commands.emplace_back(line);
  }
  fs::remove(log);
  return commands;
}

std::vector<std::string> starting_with(const std::vector<std::string>& commands, std::string_view start) {
  std::vector<std::string> found;
  std::ranges::copy_if(commands, std::back_inserter(found), [&](const std::string& c) { return c.starts_with(start); });
  return found;
}

std::vector<std::string> words_of(const std::vector<std::string>& commands) {
  std::vector<std::string> words;
  for (const std::string& command : commands) words.push_back(command.substr(0, command.find(' ')));
  std::ranges::sort(words);
  return words;
}

// A save asks git what it is in the middle of once, reads the status once,
// the attributes of every file it holds or a teammate changes too in one
// run, the settings it reads (name and email, the work's marks, agents) in
// one listing, and the lock refs again only after it wrote some; what HEAD, main
// and the work's remote copy are and which holds which is asked again only
// after something moved them; a save of 30 files runs git as often as one
// of 3: nothing is asked once per file.
TEST_F(Saving, GitRunsDoNotGrowWithTheFilesSaved) {
  fs::path ben = team_.clone("ben", "Ben");
  team_.write(ben, "readme.txt", "Ben's game.\n");
  team_.sh(ben, "git checkout -q -b ben/title && git commit -qam 'Ben renames' && git push -q origin ben/title");
  team_.write(ana_, "start.txt", "a start\n");
  ASSERT_TRUE(save_ana({.message = "Start"}));
  fs::path log = team_.sandbox().log_git_commands();
  auto save_changes = [&](int files, const std::string& picture) {
    team_.write(ana_, "readme.txt", "Ana's game, " + std::to_string(files) + ".\n");
    team_.write(ana_, picture, std::string("png\0ana", 7));
    for (int i = 0; i < files - 2; ++i) team_.write(ana_, "levels/l" + std::to_string(i) + ".txt", picture + "\n");
    auto saved = save_ana();
    EXPECT_TRUE(saved && saved->committed && saved->backed_up && saved->held == std::vector<std::string>{picture});
    EXPECT_TRUE(saved && saved->overlaps.size() == 1u);
    return commands_in(log);
  };
  std::vector<std::string> few = save_changes(3, "hero.png");
  std::vector<std::string> many = save_changes(30, "villain.png");

  for (const auto& commands : {few, many}) {
    // Asking whether git is in the middle of an operation ends, when none
    // is, with where the rebase folders would be.
    EXPECT_EQ(starting_with(commands, "rev-parse --git-path rebase-merge").size(), 1u);
    EXPECT_EQ(starting_with(commands, "status ").size(), 1u);
    EXPECT_EQ(starting_with(commands, "check-attr "),
              std::vector<std::string>{"check-attr -z --stdin lockable filter merge"});
    // Once, and again after the push that sets the work's upstream.
    EXPECT_EQ(starting_with(commands, "config -z").size(), 2u);
    EXPECT_EQ(starting_with(commands, "config -z --list").size(), 2u);
    EXPECT_EQ(starting_with(commands, "symbolic-ref -q --short HEAD").size(), 1u);
    EXPECT_EQ(starting_with(commands, "rev-list --first-parent refs/remotes/origin/main").size(), 1u);
    EXPECT_EQ(starting_with(commands, "rev-parse --verify HEAD").size(), 0u);
    // HEAD against main once, before the commit: after it, bringing the
    // latest in finds HEAD holding main, which answers the rest.
    EXPECT_EQ(starting_with(commands, "merge-tree --write-tree --no-messages -z refs/remotes/origin/main HEAD").size(),
              1u);
    EXPECT_EQ(starting_with(commands, "merge-base --is-ancestor HEAD refs/remotes/origin/main").size(), 1u);
    EXPECT_EQ(starting_with(commands, "rev-parse --verify refs/remotes/origin/main^{tree}").size(), 0u);
    // Opening the game takes 5 runs, the save itself 32 (there were 52):
    // main is not asked again after the work's push, which moves only the
    // work's remote copy, nor after the lock refs' transaction, which
    // names only lock refs.
    EXPECT_EQ(starting_with(commands, "rev-parse -q --verify refs/remotes/origin/main^{commit}").size(), 0u);
    EXPECT_LE(commands.size(), 37u);
    // Once before holding the picture and once after.
    EXPECT_EQ(starting_with(commands, "for-each-ref --format=%(refname)%1f").size(), 2u);
  }
  EXPECT_EQ(words_of(many), words_of(few));

  // With nothing new to hold, the lock refs are read once.
  team_.write(ana_, "readme.txt", "Ana's game, again.\n");
  auto again = save_ana();
  ASSERT_TRUE(again && again->committed && again->held.empty() && again->let_go.empty());
  EXPECT_EQ(starting_with(commands_in(log), "for-each-ref --format=%(refname)%1f").size(), 1u);
}

// A save reads git's status ahead only on a work: on main it reads none
// when it refuses, and when it starts a work only the reads that starting
// one and committing make.
TEST_F(Saving, TheStatusIsReadAheadOnlyOnAWork) {
  fs::path log = team_.sandbox().log_git_commands();
  struct Case {
    std::string name;
    std::string checkout;
    std::string message;
    bool saves;
    std::size_t statuses;
  };
  const std::vector<Case> cases = {
      {"on the work", "ana/level", "", true, 1},
      {"on main without a message", "main", "", false, 0},
      {"on main, starting a work", "main", "Cave level", true, 2},
      {"with HEAD detached, starting a work", "--detach main", "Sky level", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    team_.sh(ana_, "git checkout -q " + c.checkout);
    team_.write(ana_, "level.txt", "a level " + c.name + "\n");
    fs::remove(log);
    auto saved = save_ana({.message = c.message});
    EXPECT_EQ(saved.has_value(), c.saves);
    EXPECT_EQ(starting_with(commands_in(log), "status ").size(), c.statuses);
  }
}

// The fetch that follows the commit may run beside it only where no hook
// runs: a hook that refuses the commit leaves the save without a fetch, and
// what a teammate pushed meanwhile is not brought down.
TEST_F(Saving, ACommitRefusedByAHookFetchesNothing) {
  fs::path ben = team_.clone("ben", "Ben");
  team_.write(ben, "readme.txt", "Ben's game.\n");
  team_.sh(ben, "git commit -qam 'Ben renames' && git push -q origin main");
  std::string main_before = git(ana_, "rev-parse refs/remotes/origin/main");
  fs::path log = team_.sandbox().log_git_commands();
  for (const char* hook : {"pre-commit", "commit-msg"}) {
    SCOPED_TRACE(hook);
    fs::path file = ana_ / ".git/hooks" / hook;
    team_.write(ana_, ".git/hooks/" + std::string(hook), "#!/bin/sh\necho 'not today' >&2\nexit 1\n");
    fs::permissions(file, fs::perms::owner_all);
    team_.write(ana_, "level.txt", std::string("a level for ") + hook + "\n");
    fs::remove(log);
    auto refused = save_ana({.message = "Add a level"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Could not save your changes.");
    EXPECT_EQ(starting_with(commands_in(log), "fetch "), std::vector<std::string>{});
    EXPECT_EQ(git(ana_, "rev-parse refs/remotes/origin/main"), main_before);
    fs::remove(file);
  }
}

// Whether the project marks large files is known from opening the game
// until a save changes an attribute file: a save of other files reads the
// attribute files once, and one whose commit starts marking large files
// reads them again and keeps large files from then on.
TEST_F(Saving, TheAttributeFilesAreReadAgainOnlyAfterACommitChangedOne) {
  TARNEL_REQUIRE_TOOL("git-lfs");
  fs::path log = team_.sandbox().log_git_commands();
  struct Case {
    std::string name;
    std::string path;
    std::string text;
    bool marks;
  };
  const std::vector<Case> cases = {
      {"a level", "level.txt", "a level\n", false},
      {"an attribute file in a folder that marks large files", "art/.gitattributes",
       "*.bin filter=lfs diff=lfs merge=lfs -text\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    team_.write(ana_, c.path, c.text);
    context::Context ana = team_.open(ana_);
    fs::remove(log);
    auto saved = save(ana, {.message = "Save " + c.name});
    ASSERT_TRUE(saved && saved->committed && saved->backed_up);
    EXPECT_EQ(ana.git.skip_large_files(), c.marks);
    EXPECT_EQ(starting_with(commands_in(log), "ls-files -z -- :(glob)**/.gitattributes").size(), c.marks ? 1u : 0u);
  }
}

TEST_F(Saving, ANewLargeFileIsKeptWithGitLfsAndSentWithProgress) {
  TARNEL_REQUIRE_TOOL("git-lfs");
  const std::string hero = testing::binary_bytes(2 * 1024 * 1024, 's');
  team_.write(ana_, "art/hero.png", hero);
  std::vector<std::optional<context::Progress>> reports;
  context::Context ana = testing::open_with_progress(team_, ana_, reports);
  auto saved = save(ana, {});
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_EQ(saved->adding.size(), 1u);
  EXPECT_EQ(saved->adding[0].path, "art/hero.png");
  EXPECT_TRUE(saved->backed_up);
  EXPECT_EQ(git(ana_, "cat-file -p HEAD:art/hero.png") + "\n", testing::lfs_pointer_of(hero));
  std::string oid = testing::lfs_pointer_of(hero).substr(54, 64);
  EXPECT_TRUE(fs::exists(team_.remote() / "lfs/objects" / oid.substr(0, 2) / oid.substr(2, 2) / oid));
  // The sending was reported, and the report cleared once done.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::nullopt);
}

}  // namespace
}  // namespace tarnel::verbs
