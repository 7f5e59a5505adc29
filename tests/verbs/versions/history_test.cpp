/*
 * Checks how the versions of one file are listed: unsaved changes first, then the saves of the
 * current work, teammates' works and what was shipped to main. Two tests feed hand-written git
 * output straight to the parsers, read_changes and WorkWalk::read. The others build real
 * repositories with several clones, push and fetch between them, and compare the list with what is
 * expected or with git's answers to separate questions. One test counts the git commands, so that
 * their number stays the same however many teammates there are.
 */
#include "verbs/versions/history.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/test_data.h"
#include "text/text.h"
#include "verbs/versions/work_walk.h"
#include "verbs/work.h"

namespace tarnel::verbs::versions {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

std::vector<VersionKind> kinds_of(const History& history) {
  std::vector<VersionKind> kinds;
  for (const Version& version : history.versions) kinds.push_back(version.kind);
  return kinds;
}

std::vector<std::string> titles_of(const History& history) {
  std::vector<std::string> titles;
  for (const Version& version : history.versions) titles.push_back(version.title);
  return titles;
}

class FileHistory : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }

  // Gives the id behind whatever git can resolve: a blob for "revision:path", a commit for a plain
  // branch name.
  std::string blob(const fs::path& repo, const std::string& revision_and_path) {
    return team_.sh(repo, "git rev-parse " + testing::shell_quote(revision_and_path) + " | tr -d '\\n'");
  }
  // Pushes to main whatever branch is checked out. The push is not forced, so the clone must
  // already contain the remote's main.
  void ship(const fs::path& repo, const std::string& path, const std::string& content, const std::string& title) {
    team_.write(repo, path, content);
    team_.commit_all(repo, title);
    team_.sh(repo, "git push -q origin HEAD:main");
  }

  GameTeam team_;
};

TEST(ReadingTheLog, EachCommitOfThePathBecomesAChange) {
  // Forty zeros are how git's raw output says that there is no file on that side.
  const std::string a(40, 'a'), b(40, 'b'), zeros(40, '0');
  const std::string raw = "\n\n:100644 100644 " + a + " " + b + " M\tf.txt\n";
  struct Case {
    std::string name;
    std::string log;
    std::vector<Change> expected;
  };
  // The literals break off after "\x01" because a hex escape swallows the hex digits that follow
  // it: "\x01c1" would be one escape and not a separator followed by an id. The header fields are
  // parted by tabs, and the title comes last so that it can hold tabs itself, as in "Fix\tthe
  // jar". Of the agents " , Claude ,Other" the first that is not blank counts. The time "+5" reads
  // as 5 and "soon" as 0, and two parents set the last flag. Equal ids on both sides give no
  // change.
  const std::vector<Case> cases = {
      {"plain", "\x01" "c1\tp1\tAda\t1700000000\t\tFix\tthe jar" + raw,
       {{"c1", "Ada", "Fix\tthe jar", a, b, std::nullopt, 1700000000, false}}},
      {"made and removed",
       "\x01" "c2\tp1 p2\tBen\t+5\t , Claude ,Other\tMerge\n\n:000000 100644 " + zeros + " " + b + " A\tf\n" +
           "\x01" "c3\tp\tBen\tsoon\t\tGone\n\n:100644 000000 " + a + " " + zeros + " D\tf\n",
       {{"c2", "Ben", "Merge", "", b, "Claude", 5, true}, {"c3", "Ben", "Gone", a, "", std::nullopt, 0, false}}},
      {"mode alone", "\x01" "c4\tp\tAda\t1\t\tChmod\n\n:100644 100755 " + a + " " + a + " M\tf\n", {}},
      {"no raw line", "\x01" "c5\tp\tAda\t1\t\tOther file\n", {}},
      {"no line feed", "\x01" "c6\tp\tAda", {}},
      {"short header", "\x01" "c7" + raw, {{"c7", "", "", a, b, std::nullopt, 0, false}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_changes(c.log), c.expected) << c.name;
}

TEST_F(FileHistory, UnsavedSavesTeammatesAndShipsInThatOrder) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  fs::path cy = team_.clone("cy", "Cy");
  const std::string path = "levels/cave [1]*.txt";
  // The commits get times 100 seconds apart, so the expected times are known and the order in the
  // list can be told apart from the order in time.
  team_.at_time(1'700'000'000);
  ship(ana, path, "one\n", "Add the cave");
  team_.at_time(1'700'000'100);
  ship(ana, path, "two\n", "Widen the cave");
  team_.sh(ana, "git checkout -q -b lanterns");
  team_.at_time(1'700'000'200);
  team_.write(ana, path, "three\n");
  // The second -m makes a paragraph of its own at the end of the message, which is where git looks
  // for trailers.
  team_.sh(ana, "git add -A && git commit -q -m 'Hang lanterns' -m 'Tarnel-Agent: Claude'");
  // This commit leaves the content as it was, so it must not appear as a version, although it is
  // the one HEAD points to.
  team_.sh(ana, "chmod +x " + testing::shell_quote(path) + " && git commit -q -am 'Only the mode'");

  // Ben's work changes the file; Cy's only touches another one.
  team_.sh(ben, "git pull -q origin main && git checkout -q -b bat-nest");
  team_.at_time(1'700'000'300);
  team_.write(ben, path, "bats\n");
  team_.commit_all(ben, "Bats");
  team_.sh(ben, "git push -q origin bat-nest");
  team_.sh(cy, "git checkout -q -b cy-notes");
  team_.write(cy, "notes.txt", "x\n");
  team_.commit_all(cy, "Notes");
  team_.sh(cy, "git push -q origin cy-notes");
  // History reads the remote's branches as this clone last saw them, so Ana has to fetch before
  // the teammates' works can show up.
  team_.sh(ana, "git fetch -q origin");

  context::Context context = team_.open(ana);
  History saved = history(context, path).value();
  EXPECT_EQ(saved.path, path);
  // The kinds set the order, not the clock: Ben's commit is 100 seconds newer than Ana's save and
  // still comes after it. Cy's work does not touch the file and is left out.
  EXPECT_EQ(kinds_of(saved), (std::vector{VersionKind::Saved, VersionKind::Teammate, VersionKind::Shipped,
                                          VersionKind::Shipped}));
  // A teammate's entry takes its title from the branch, so "bat-nest" becomes "Bat nest" and the
  // commit's own title "Bats" is not shown.
  EXPECT_EQ(titles_of(saved), (std::vector<std::string>{"Hang lanterns", "Bat nest", "Widen the cave", "Add the cave"}));
  const Version& lanterns = saved.versions[0];
  EXPECT_EQ(lanterns.agent, "Claude");
  EXPECT_TRUE(lanterns.in_folder);
  // HEAD is the commit that changed only the mode. The content is the same in both, so the ids
  // match and the save counts as what the folder holds.
  EXPECT_EQ(lanterns.object, blob(ana, "HEAD:" + path));
  EXPECT_EQ(lanterns.before, blob(ana, "origin/main:" + path));
  EXPECT_EQ(lanterns.short_id, lanterns.commit.substr(0, 7));
  const Version& bats = saved.versions[1];
  EXPECT_EQ(bats.work, "bat-nest");
  EXPECT_EQ(bats.author, "Ben");
  EXPECT_EQ(bats.when, 1'700'000'300);
  EXPECT_EQ(bats.commit, blob(ana, "origin/bat-nest"));
  // For a teammate's work the content before is what main had where the work began, here still the
  // second shipped version.
  EXPECT_EQ(bats.before, blob(ana, "origin/main:" + path));
  EXPECT_FALSE(bats.in_folder);
  // Nothing came before the commit that added the file, which is given as an empty id.
  EXPECT_EQ(saved.versions[3].before, "");
  EXPECT_EQ(saved.versions[3].when, 1'700'000'000);

  team_.write(ana, path, "four\n");
  History unsaved = history(context, path).value();
  ASSERT_EQ(unsaved.versions.size(), 5u);
  const Version& here = unsaved.versions[0];
  EXPECT_EQ(here.kind, VersionKind::Unsaved);
  EXPECT_EQ(here.author, "Ana");
  // The unsaved entry continues from the newest save, and the mark for what the folder holds moves
  // from that save to this entry.
  EXPECT_EQ(here.before, lanterns.object);
  EXPECT_TRUE(here.in_folder);
  EXPECT_FALSE(here.deleted);
  EXPECT_GT(here.when, 0);
  EXPECT_FALSE(unsaved.versions[1].in_folder);

  // A look-alike pattern path is never matched as a pattern.
  EXPECT_TRUE(history(context, "levels/cave [1]?.txt").value().versions.empty());
}

TEST_F(FileHistory, WhatEachKindOfFolderLists) {
  fs::path ana = team_.clone("ana", "Ana");
  ship(ana, "a.txt", "one\n", "Add a");
  ship(ana, "a.txt", "two\n", "Change a");
  context::Context context = team_.open(ana);
  EXPECT_EQ(kinds_of(history(context, "a.txt").value()), (std::vector{VersionKind::Shipped, VersionKind::Shipped}));
  EXPECT_TRUE(history(context, "a.txt").value().versions[0].in_folder);

  // The folder steps back to the older commit. Both shipped versions stay listed, and only the
  // mark for what the folder holds moves to the second.
  team_.sh(ana, "git checkout -q --detach HEAD~1");
  History detached = history(context, "a.txt").value();
  EXPECT_EQ(kinds_of(detached), (std::vector{VersionKind::Shipped, VersionKind::Shipped}));
  EXPECT_FALSE(detached.versions[0].in_folder);
  EXPECT_TRUE(detached.versions[1].in_folder);

  // A file never saved, with changes: one unsaved entry alone.
  team_.write(ana, "new.txt", "fresh\n");
  History fresh = history(context, "new.txt").value();
  ASSERT_EQ(fresh.versions.size(), 1u);
  EXPECT_EQ(fresh.versions[0].before, "");
  EXPECT_EQ(fresh.versions[0].kind, VersionKind::Unsaved);

  // Without a main ref, the work's whole first-parent history is saves.
  fs::path lone = team_.lone("lone");
  team_.sh(lone, "git checkout -q -b solo && git branch -q -D main");
  team_.write(lone, "readme.txt", "More.\n");
  // Together with the commit the folder began with, this makes two saves of readme.txt. Removing
  // the file afterwards adds the unsaved entry on top.
  team_.commit_all(lone, "More");
  team_.sh(lone, "rm readme.txt");
  context::Context solo = team_.open(lone);
  History without_main = history(solo, "readme.txt").value();
  EXPECT_EQ(kinds_of(without_main), (std::vector{VersionKind::Unsaved, VersionKind::Saved, VersionKind::Saved}));
  EXPECT_TRUE(without_main.versions[0].deleted);
  // A deleted file has no modification time to show, so the time is 0.
  EXPECT_EQ(without_main.versions[0].when, 0);

  // On main before the remote was ever fetched: nothing saved, nothing shipped.
  fs::path unfetched = team_.sandbox().init("unfetched");
  team_.sh(unfetched, "git config user.name Ada && git config user.email ada@example.com");
  // The remote is configured but not fetched, so there is no remote main to compare with. The
  // local commit is on main and not on a piece of work, and so it is listed neither as saved nor
  // as shipped.
  team_.sh(unfetched, "git remote add origin " + testing::shell_quote(team_.remote().string()));
  team_.write(unfetched, "a.txt", "x\n");
  team_.commit_all(unfetched, "Local");
  context::Context never_fetched = team_.open(unfetched);
  EXPECT_TRUE(history(never_fetched, "a.txt").value().versions.empty());
}

TEST_F(FileHistory, AMergeThatOnlyBroughtMainInIsNoSave) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  team_.sh(ana, "git checkout -q -b work");
  team_.write(ana, "other.txt", "mine\n");
  team_.commit_all(ana, "Mine");
  ship(ben, "a.txt", "from main\n", "Main's a");
  // This merge commit brings a.txt into Ana's work exactly as main has it. Counting it as a save
  // would list the same content twice.
  team_.sh(ana, "git pull -q --no-rebase --no-edit origin main");
  context::Context context = team_.open(ana);
  EXPECT_EQ(titles_of(history(context, "a.txt").value()), std::vector<std::string>{"Main's a"});

  ship(ben, "a.txt", "from main\nmore\n", "Main's a again");
  team_.write(ana, "a.txt", "from main\nmine too\n");
  team_.commit_all(ana, "My a");
  // Both sides added a different line after "from main", so the pull has to stop with a conflict
  // for the rest of the test to mean anything.
  EXPECT_FALSE(team_.try_sh(ana, "git pull -q --no-rebase --no-edit origin main"));
  // The settled content differs from both parents: one lacks "more" and the other lacks "mine
  // too". This merge therefore is a save of its own.
  team_.write(ana, "a.txt", "from main\nmine too\nmore\n");
  team_.sh(ana, "git add a.txt && git commit -q --no-edit");
  std::vector<std::string> titles = titles_of(history(context, "a.txt").value());
  // The merge, Ana's own save and the two shipped versions. Git words the merge's title, so only
  // its beginning is checked.
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_TRUE(titles[0].starts_with("Merge")) << titles[0];
  EXPECT_EQ(titles[1], "My a");
}

TEST_F(FileHistory, TeammatesWorkThatLeavesTheFileAsMainHasItIsLeftOut) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  ship(ana, "a.txt", "one\n", "Add a");
  team_.sh(ben, "git pull -q origin main");
  // Each branch starts afresh from the remote's main, so one case does not carry over into the
  // next. An empty change leaves the branch pointing at main's own commit.
  auto push_branch = [&](const std::string& name, const std::string& change) {
    team_.sh(ben, "git checkout -q -B " + name + " origin/main");
    if (!change.empty()) {
      team_.sh(ben, change);
      team_.sh(ben, "git add -A && git commit -q -m " + name);
    }
    team_.sh(ben, "git push -q -f origin " + name);
  };
  push_branch("same-as-main", "echo other > b.txt");
  push_branch("nothing-beyond", "");
  push_branch("removed-it", "git rm -q a.txt");
  // Left before a.txt changed on main, and never touched it since.
  team_.sh(ben, "git checkout -q -B behind origin/main~1 && echo x > c.txt && git add c.txt && git commit -q -m c");
  team_.sh(ben, "git push -q origin behind");
  team_.sh(ana, "git fetch -q origin");
  context::Context context = team_.open(ana);
  History listed = history(context, "a.txt").value();
  // Of the four branches only the one that removed the file is listed. The branch "behind" also
  // lacks a.txt, but because it left main before the file was added, not because it removed it.
  ASSERT_EQ(kinds_of(listed), (std::vector{VersionKind::Teammate, VersionKind::Shipped}));
  EXPECT_EQ(listed.versions[0].work, "removed-it");
  EXPECT_TRUE(listed.versions[0].deleted);
  EXPECT_EQ(listed.versions[0].object, "");
}

// What git says of one teammate's branch when asked the history's
// questions one at a time: where it left main, its latest commit that
// changed the file (else its tip), and its agent.
struct AskedOneByOne {
  // Times and names are kept in the form in which they can be compared directly with a listed
  // version. The agent is an empty string when there is none, and the tests turn a missing agent
  // into the same.
  std::string base, author, agent;
  std::int64_t when = 0;
};

class TeammatesInOneWalk : public FileHistory {
 protected:
  AskedOneByOne asked(const fs::path& repo, const std::string& work, const std::string& path) {
    std::string ref = "refs/remotes/origin/" + work;
    std::string quoted = testing::shell_quote(path);
    AskedOneByOne answer;
    // Later commands start from this commit, so what main gained after the work left it does not
    // count as the work's own.
    answer.base = std::string(text::trim(team_.sh(repo, "git merge-base origin/main " + ref)));
    std::string touch = std::string(text::trim_end(team_.sh(
        repo, "GIT_LITERAL_PATHSPECS=1 git log -1 --format=%an%x09%ct " + answer.base + ".." + ref + " -- " + quoted)));
    // When no commit of the work changed the file, the range gives no output and the tip answers
    // instead.
    if (touch.empty()) touch = std::string(text::trim_end(team_.sh(repo, "git log -1 --format=%an%x09%ct " + ref)));
    answer.author = touch.substr(0, touch.find('\t'));
    answer.when = read_seconds(touch.substr(touch.find('\t') + 1));
    // Each commit gives one line of agent names, parted by commas, newest first. first_agent_value
    // then picks the first name that is not blank from the whole text.
    std::string trailers =
        team_.sh(repo, "git log '--format=%(trailers:key=Tarnel-Agent,valueonly,separator=%x2C)' origin/main.." + ref);
    answer.agent = verbs::first_agent_value(trailers);
    return answer;
  }
};

// Works of every shape: straight ones (whose answers come from the one
// walk) and ones with a merge, a tag for a tip, or no history shared with
// main (whose answers git gives one by one) all come out as git answers
// each question on its own.
TEST_F(TeammatesInOneWalk, EveryShapeOfWorkMatchesGitsOwnAnswers) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  const std::string path = "levels/cave.txt";
  ship(ana, path, "one\n", "Add the cave");
  team_.sh(ben, "git pull -q origin main");
  std::int64_t clock = 1'700'000'000;
  auto commit = [&](const std::string& file, const std::string& content, const std::string& message) {
    // Each commit is ten seconds after the one before. The first therefore has time 1'700'000'010,
    // the number expected for "straight" at the end.
    team_.at_time(clock += 10);
    team_.write(ben, file, content);
    team_.sh(ben, "git add -A && git commit -q -m " + testing::shell_quote(message));
  };
  auto start = [&](const std::string& name, const std::string& from) {
    team_.sh(ben, "git checkout -q -B " + name + " " + from);
  };
  // Changed the file, then only other files; its agent is on an older commit.
  start("straight", "origin/main");
  commit(path, "straight\n", "Cave\n\nTarnel-Agent: , Helper ,Other");
  // An agent line without a value on the newer commit must not hide the agent named on the older
  // one.
  commit("other.txt", "x\n", "Other\n\nTarnel-Agent:");
  // Changed the file, then brought main in.
  start("merged", "origin/main");
  commit(path, "merged\n", "Cave again");
  ship(ana, "main-only.txt", "m\n", "Main moves");
  team_.sh(ben, "git pull -q --no-rebase --no-edit origin main");
  // Shipped already, and main changed the file since: no entry.
  start("shipped", "origin/main");
  commit(path, "shipped\n", "Shipped cave");
  // Main now points at this very commit, so the work has nothing of its own left beyond main, even
  // after main's cave changes again.
  team_.sh(ben, "git push -q origin shipped:main");
  team_.sh(ana, "git pull -q --ff-only origin main");
  ship(ana, path, "two\n", "Main's cave");
  // Left main before its last change of the file, and never touched it.
  start("behind", "origin/main~1");
  commit("notes.txt", "n\n", "Notes");
  // No history shared with main at all.
  team_.sh(ben, "git checkout -q --orphan alone && git rm -rqf . && mkdir -p levels");
  commit(path, "alone\n", "Alone");
  for (const char* work : {"straight", "merged", "shipped", "behind", "alone"}) {
    team_.sh(ben, std::string("git push -q -f origin ") + work);
  }
  team_.sh(ana, "git fetch -q origin");
  // A tip that is an annotated tag of a straight work.
  team_.sh(ana, "git tag -a -m tagged tagged origin/straight && git update-ref refs/remotes/origin/tagged tagged");

  context::Context context = team_.open(ana);
  History listed = history(context, path).value();
  std::vector<std::string> works;
  for (const Version& version : listed.versions) {
    if (version.kind != VersionKind::Teammate) continue;
    // Read only for teammates' entries, where the work's name is expected to be set. The loop
    // skips the other kinds before it gets here.
    works.push_back(*version.work);
    SCOPED_TRACE(*version.work);
    AskedOneByOne expected = asked(ana, *version.work, path);
    EXPECT_EQ(version.author, expected.author);
    EXPECT_EQ(version.when, expected.when);
    EXPECT_EQ(version.agent.value_or(""), expected.agent);
    EXPECT_EQ(version.before, blob(ana, expected.base + ":" + path));
    EXPECT_EQ(version.object, blob(ana, "origin/" + *version.work + ":" + path));
  }
  // Sorting leaves the order of the teammates out of this check. "shipped", "behind" and "alone"
  // must be missing from the names.
  std::ranges::sort(works);
  EXPECT_EQ(works, (std::vector<std::string>{"merged", "straight", "tagged"}));
  const auto straight = std::ranges::find(listed.versions, std::optional<std::string>("straight"), &Version::work);
  ASSERT_NE(straight, listed.versions.end());
  EXPECT_EQ(straight->agent, "Helper");
  // This is the time of the commit that changed the cave. The tip of "straight" is ten seconds
  // newer but touched only other.txt.
  EXPECT_EQ(straight->when, 1'700'000'010);
}

// The walk sees every branch of the remote, the folder's own backed-up work
// and works that leave the file alone among them: from a folder on its own
// work, only the teammate's work that changes the file is listed, with the
// answers git gives for it alone, and the folder's own saves are saves.
TEST_F(TeammatesInOneWalk, BranchesBesidesTheTeammatesChangeNoAnswer) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  const std::string path = "levels/cave.txt";
  ship(ana, path, "one\n", "Add the cave");
  team_.sh(ben, "git pull -q origin main");
  std::int64_t clock = 1'700'000'000;
  auto commit = [&](const fs::path& repo, const std::string& file, const std::string& content) {
    team_.at_time(clock += 10);
    team_.write(repo, file, content);
    team_.sh(repo, "git add -A && git commit -q -m " + testing::shell_quote("Change " + file));
  };
  team_.sh(ben, "git checkout -q -b ben/cave origin/main");
  commit(ben, path, "ben\n");
  // Puts a commit on top that leaves the cave alone, so the tip's time would be the wrong answer
  // for this work.
  commit(ben, "notes.txt", "later\n");
  team_.sh(ben, "git checkout -q -b ben/notes origin/main");
  commit(ben, "notes.txt", "other\n");
  team_.sh(ben, "git push -q origin ben/cave ben/notes");
  team_.sh(ana, "git checkout -q -b ana/cave");
  commit(ana, path, "ana\n");
  commit(ana, path, "ana again\n");
  // After the push Ana's own work exists among the remote's branches too. It must still be listed
  // as her two saves and not as a teammate's.
  team_.sh(ana, "git push -q origin ana/cave && git fetch -q origin");

  context::Context context = team_.open(ana);
  History listed = history(context, path).value();
  EXPECT_EQ(kinds_of(listed), (std::vector{VersionKind::Saved, VersionKind::Saved, VersionKind::Teammate,
                                           VersionKind::Shipped}));
  const Version& theirs = listed.versions[2];
  ASSERT_EQ(theirs.work, "ben/cave");
  AskedOneByOne expected = asked(ana, "ben/cave", path);
  EXPECT_EQ(theirs.author, expected.author);
  EXPECT_EQ(theirs.when, expected.when);
  EXPECT_EQ(theirs.before, blob(ana, expected.base + ":" + path));
  EXPECT_EQ(theirs.object, blob(ana, "origin/ben/cave:" + path));
  EXPECT_TRUE(listed.versions[0].in_folder);
}

// However many teammates' works change the file, the history asks git the
// same questions, each once: their answers come from one walk, and what the
// file is in each work and where each left main from one cat-file.
TEST_F(TeammatesInOneWalk, GitRunsDoNotGrowWithTeammates) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  ship(ana, "a.txt", "one\n", "Add a");
  team_.sh(ben, "git pull -q origin main");
  // The range leaves out its end: 0 to 1 pushes one work, and 1 to 5 adds four more for a total of
  // five.
  auto push_works = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      std::string name = "work-" + std::to_string(i);
      team_.sh(ben, "git checkout -q -B " + name + " origin/main");
      team_.write(ben, "a.txt", name + "\n");
      team_.sh(ben, "git commit -qam " + name + " && git push -q origin " + name);
    }
    team_.sh(ana, "git fetch -q origin");
  };
  fs::path log = team_.sandbox().log_git_commands();
  auto runs = [&] {
    // The context is opened before the log is removed, so the git commands run while opening it do
    // not count towards the history's own.
    context::Context context = team_.open(ana);
    fs::remove(log);
    auto listed = history(context, "a.txt");
    EXPECT_TRUE(listed.has_value());
    std::vector<std::string> commands;
    const std::string logged = testing::read_file_text(log);
    for (std::string_view line : text::split(logged, '\n')) {
      // Keeps the first two words of each command and drops the rest, as ids and paths differ
      // between runs. A line with fewer than two spaces is kept whole, because find then gives
      // npos.
      if (!line.empty()) commands.emplace_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
    }
    // Sorting makes the order of the runs irrelevant but keeps repeats, so a question asked twice
    // would still show up as a difference.
    std::ranges::sort(commands);
    return commands;
  };
  // Main's log is kept from the first look on, and no teammate's push
  // moves main: each look after a push asks the same, however many works.
  runs();
  push_works(0, 1);
  auto one = runs();
  push_works(1, 5);
  auto five = runs();
  EXPECT_EQ(five, one);
  EXPECT_EQ(five, (std::vector<std::string>{"cat-file --batch-check=%(objectname)",
                                           "for-each-ref --format=%(refname)%09%(objectname)%09%(objecttype)",
                                           "log --full-history", "status --porcelain=v1"}));
}

TEST(ReadingTheWalk, StraightWorksAndOtherShapes) {
  auto id = [](char c) { return std::string(40, c); };
  // Builds one commit as the walk's log prints it: a \x01, then five fields that each end in a NUL
  // byte. A raw line follows when the commit touches the file, and a bare line feed when it does
  // not. The NUL bytes are added as characters because a string literal would end at them.
  auto commit = [](std::string id, std::string parents, std::string author, std::string time, std::string trailers,
                   bool touches) {
    std::string piece = "\x01" + id + '\0' + parents + '\0' + author + '\0' + time + '\0' + trailers + '\0';
    return piece + (touches ? "\n\n:100644 100644 a b M\tf\n" : "\n");
  };
  const std::string base = id('b'), t0 = id('0'), t1 = id('1'), t2 = id('2'), m1 = id('3'), m2 = id('4'), r = id('5');
  // Newest first, as git lists them. The line t2, t1, t0 leads down to base, which is not in the
  // log because it belongs to main. Beside it stand a merge, m2, and a commit without a parent, r.
  std::string log = commit(t2, t1, "Ben", "30", "", false) + commit(t1, t0, "Ben", "20", "bot", true) +
                    commit(t0, base, "Cy", "10", "", true) + commit(m2, m1 + " " + base, "Ben", "5", "", true) +
                    commit(m1, base, "Ben", "4", "", true) + commit(r, "", "Ben", "3", "", true);
  WorkWalk walk = WorkWalk::read(log);
  Fork straight = walk.fork_of(t2);
  ASSERT_TRUE(std::holds_alternative<StraightWork>(straight));
  const StraightWork& work = std::get<StraightWork>(straight);
  EXPECT_EQ(work.base, base);
  EXPECT_EQ(work.author + " " + work.time, "Ben 20");  // t1, the latest that touched the file
  // Following parents from t2 passes t1 and t0 and stops at base, the first id the log does not
  // hold. The base itself is not part of the line.
  EXPECT_EQ(work.line.size(), 3u);
  // The newest commit names no agent, so the search goes on to the next older one.
  EXPECT_EQ(agent_along(work), "bot");
  EXPECT_TRUE(std::holds_alternative<AskGit>(walk.fork_of(m2)));  // a merge
  EXPECT_TRUE(std::holds_alternative<AskGit>(walk.fork_of(r)));   // no parent
  // The log holds what lies beyond main, so an id it does not list is taken to be in main already.
  EXPECT_TRUE(std::holds_alternative<InMain>(walk.fork_of(base)));

  // A name holding the walk's separator splits a commit in two pieces that
  // read as no commit: then every work is left to git.
  WorkWalk broken = WorkWalk::read(log + commit(id('6'), base, "Eve\x01" "x", "1", "", true));
  EXPECT_TRUE(std::holds_alternative<AskGit>(broken.fork_of(t2)));
  // The same id counted as in main a moment ago. Once a piece of the log cannot be read, a missing
  // id proves nothing, so this answer is left to git as well.
  EXPECT_TRUE(std::holds_alternative<AskGit>(broken.fork_of(base)));
}

}  // namespace
}  // namespace tarnel::verbs::versions
