#include "verbs/versions/history.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/test_data.h"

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

  std::string blob(const fs::path& repo, const std::string& revision_and_path) {
    return team_.sh(repo, "git rev-parse " + testing::shell_quote(revision_and_path) + " | tr -d '\\n'");
  }
  void ship(const fs::path& repo, const std::string& path, const std::string& content, const std::string& title) {
    team_.write(repo, path, content);
    team_.commit_all(repo, title);
    team_.sh(repo, "git push -q origin HEAD:main");
  }

  GameTeam team_;
};

TEST(ReadingTheLog, EachCommitOfThePathBecomesAChange) {
  const std::string a(40, 'a'), b(40, 'b'), zeros(40, '0');
  const std::string raw = "\n\n:100644 100644 " + a + " " + b + " M\tf.txt\n";
  struct Case {
    std::string name;
    std::string log;
    std::vector<Change> expected;
  };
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
  team_.at_time(1'700'000'000);
  ship(ana, path, "one\n", "Add the cave");
  team_.at_time(1'700'000'100);
  ship(ana, path, "two\n", "Widen the cave");
  team_.sh(ana, "git checkout -q -b lanterns");
  team_.at_time(1'700'000'200);
  team_.write(ana, path, "three\n");
  team_.sh(ana, "git add -A && git commit -q -m 'Hang lanterns' -m 'Tarnel-Agent: Claude'");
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
  team_.sh(ana, "git fetch -q origin");

  context::Context context = team_.open(ana);
  History saved = history(context, path).value();
  EXPECT_EQ(saved.path, path);
  EXPECT_EQ(kinds_of(saved), (std::vector{VersionKind::Saved, VersionKind::Teammate, VersionKind::Shipped,
                                          VersionKind::Shipped}));
  EXPECT_EQ(titles_of(saved), (std::vector<std::string>{"Hang lanterns", "Bat nest", "Widen the cave", "Add the cave"}));
  const Version& lanterns = saved.versions[0];
  EXPECT_EQ(lanterns.agent, "Claude");
  EXPECT_TRUE(lanterns.in_folder);
  EXPECT_EQ(lanterns.object, blob(ana, "HEAD:" + path));
  EXPECT_EQ(lanterns.before, blob(ana, "origin/main:" + path));
  EXPECT_EQ(lanterns.short_id, lanterns.commit.substr(0, 7));
  const Version& bats = saved.versions[1];
  EXPECT_EQ(bats.work, "bat-nest");
  EXPECT_EQ(bats.author, "Ben");
  EXPECT_EQ(bats.when, 1'700'000'300);
  EXPECT_EQ(bats.commit, blob(ana, "origin/bat-nest"));
  EXPECT_EQ(bats.before, blob(ana, "origin/main:" + path));
  EXPECT_FALSE(bats.in_folder);
  EXPECT_EQ(saved.versions[3].before, "");
  EXPECT_EQ(saved.versions[3].when, 1'700'000'000);

  team_.write(ana, path, "four\n");
  History unsaved = history(context, path).value();
  ASSERT_EQ(unsaved.versions.size(), 5u);
  const Version& here = unsaved.versions[0];
  EXPECT_EQ(here.kind, VersionKind::Unsaved);
  EXPECT_EQ(here.author, "Ana");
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
  team_.commit_all(lone, "More");
  team_.sh(lone, "rm readme.txt");
  context::Context solo = team_.open(lone);
  History without_main = history(solo, "readme.txt").value();
  EXPECT_EQ(kinds_of(without_main), (std::vector{VersionKind::Unsaved, VersionKind::Saved, VersionKind::Saved}));
  EXPECT_TRUE(without_main.versions[0].deleted);
  EXPECT_EQ(without_main.versions[0].when, 0);

  // On main before the remote was ever fetched: nothing saved, nothing shipped.
  fs::path unfetched = team_.sandbox().init("unfetched");
  team_.sh(unfetched, "git config user.name Ada && git config user.email ada@example.com");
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
  team_.sh(ana, "git pull -q --no-rebase --no-edit origin main");
  context::Context context = team_.open(ana);
  EXPECT_EQ(titles_of(history(context, "a.txt").value()), std::vector<std::string>{"Main's a"});

  ship(ben, "a.txt", "from main\nmore\n", "Main's a again");
  team_.write(ana, "a.txt", "from main\nmine too\n");
  team_.commit_all(ana, "My a");
  EXPECT_FALSE(team_.try_sh(ana, "git pull -q --no-rebase --no-edit origin main"));
  team_.write(ana, "a.txt", "from main\nmine too\nmore\n");
  team_.sh(ana, "git add a.txt && git commit -q --no-edit");
  std::vector<std::string> titles = titles_of(history(context, "a.txt").value());
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_TRUE(titles[0].starts_with("Merge")) << titles[0];
  EXPECT_EQ(titles[1], "My a");
}

TEST_F(FileHistory, TeammatesWorkThatLeavesTheFileAsMainHasItIsLeftOut) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  ship(ana, "a.txt", "one\n", "Add a");
  team_.sh(ben, "git pull -q origin main");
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
  ASSERT_EQ(kinds_of(listed), (std::vector{VersionKind::Teammate, VersionKind::Shipped}));
  EXPECT_EQ(listed.versions[0].work, "removed-it");
  EXPECT_TRUE(listed.versions[0].deleted);
  EXPECT_EQ(listed.versions[0].object, "");
}

}  // namespace
}  // namespace tarnel::verbs::versions
