/*
 * Checks what Ana's clone can tell about branches Ben has pushed but not yet brought into main.
 * Two clones share one remote: ben_saves pushes a branch for him, Ana changes her own folder, and
 * works fetches, gathers her changes and hands them to team_work. What comes back describes Ben's
 * branches and marks where their files meet Ana's, and overlap_lines turns those overlaps into the
 * sentences a person reads. Ben's pushes have to come before works is called, or the fetch has
 * nothing of them to bring.
 */
#include "verbs/foresight.h"

#include <gtest/gtest.h>

#include "support/game_team.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// Ana works on ana/level; Ben saves his work to the remote on other
// branches. What Ana's folder foresees of Ben's work.
class TeamWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    ben_ = team_.clone("ben", "Ben");
    team_.write(ana_, "notes.txt", "one\ntwo\nthree\nfour\nfive\n");
    // The explicit length of 8 keeps the bytes after the NUL; without it the string would end at
    // "PNG" and every version of the picture would be the same.
    team_.write(ana_, "art/hero.png", std::string("\x89PNG\0one", 8));
    team_.commit_all(ana_, "Base");
    team_.sh(ana_, "git push -q origin main");
    team_.sh(ben_, "git pull -q");
  }
  // Ben saves `files` on `branch`, at `time`.
  void ben_saves(const std::string& branch, std::vector<std::pair<std::string, std::string>> files,
                 std::int64_t time) {
    // Going back to main first keeps an earlier branch's files out of this one. -B resets a branch
    // that already exists, which is why the push below is forced.
    team_.sh(ben_, "git checkout -q main && git checkout -q -B " + branch);
    for (const auto& [path, content] : files) team_.write(ben_, path, content);
    // Set before the commit, because the tests expect this value back as the time of the work.
    team_.at_time(time);
    team_.commit_all(ben_, "Work on " + branch);
    team_.sh(ben_, "git push -q -f origin " + branch);
  }
  std::vector<TeamWork> works(context::Context& context) {
    EXPECT_TRUE(fetch_remote(context).value());
    return team_work(context, my_work(context).value()).value();
  }

  GameTeam team_;
  fs::path ana_, ben_;
};

TEST_F(TeamWorkTest, ListsOnlyTeammatesUnshippedWorkNewestFirst) {
  ben_saves("ben/older", {{"older.txt", "o\n"}}, 1'700'000'000);
  ben_saves("ben/newer", {{"newer.txt", "n\n"}}, 1'700'000'100);
  // Same second as ben/older, so the expected list also pins a tie: ben/older comes before
  // ben/same-time.
  ben_saves("ben/same-time", {{"same.txt", "s\n"}}, 1'700'000'000);
  // Shipped already: in main.
  ben_saves("ben/shipped", {{"shipped.txt", "s\n"}}, 1'700'000'200);
  // Puts the newest commit of all into main on the remote. If shipped work were still listed,
  // ben/shipped would come first.
  team_.sh(ben_, "git push -q origin ben/shipped:main");
  // Ana's own branch on the remote is hers, not a teammate's.
  team_.sh(ana_, "git checkout -q -b ana/level && git push -q origin ana/level");

  context::Context context = team_.open(ana_);
  std::vector<TeamWork> found = works(context);
  std::vector<std::string> branches;
  for (const TeamWork& work : found) branches.push_back(work.branch);
  EXPECT_EQ(branches, (std::vector<std::string>{"ben/newer", "ben/older", "ben/same-time"}));
  // The title comes from the branch, not the commit: ben/newer gives "Newer", while the commit
  // message is "Work on ben/newer".
  EXPECT_EQ(found[0].title, "Newer");
  EXPECT_EQ(found[0].author, "Ben");
  EXPECT_EQ(found[0].time, 1'700'000'100);
  EXPECT_EQ(found[0].files, std::vector<std::string>{"newer.txt"});
  EXPECT_TRUE(found[0].overlaps.empty());
  EXPECT_EQ(found[0].agent, std::nullopt);
}

TEST_F(TeamWorkTest, OverlapsSayWhetherTheyClashAndWhetherTheyCombine) {
  ben_saves("ben/edits", {{"notes.txt", "one\nBEN\nthree\nfour\nfive\n"},
                          {"art/hero.png", std::string("\x89PNG\0ben", 8)},
                          {"far.txt", "far\n"},
                          {"brand new.txt", "ben's\n"}},
            1'700'000'000);
  team_.sh(ana_, "git checkout -q -b ana/level");
  team_.write(ana_, "notes.txt", "one\nANA\nthree\nfour\nfive\n");
  team_.write(ana_, "art/hero.png", std::string("\x89PNG\0ana", 8));
  team_.write(ana_, "brand new.txt", "ana's\n");  // untracked here
  context::Context context = team_.open(ana_);
  std::vector<TeamWork> found = works(context);
  ASSERT_EQ(found.size(), 1u);
  // The first flag says that the two changes clash, the second that this kind of file cannot be
  // combined. far.txt is missing because Ana never touched it.
  EXPECT_EQ(found[0].overlaps, (std::vector<Overlap>{{"art/hero.png", true, true},
                                                      {"brand new.txt", true, false},
                                                      {"notes.txt", true, false}}));
  std::vector<std::string> lines = overlap_lines(found[0]);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "! You and Ben (\"Edits\") are changing the same lines in brand new.txt, notes.txt. Talk "
                      "before going further: whoever ships second has to untangle it.");
  EXPECT_EQ(lines[1], "! You and Ben (\"Edits\") are both changing art/hero.png. That kind of file cannot be "
                      "combined, so only one of you should change it at a time.");
}

TEST_F(TeamWorkTest, DifferentPartsOfOneFileCombine) {
  ben_saves("ben/tail", {{"notes.txt", "one\ntwo\nthree\nfour\nFIVE\n"}}, 1'700'000'000);
  team_.sh(ana_, "git checkout -q -b ana/level");
  team_.write(ana_, "notes.txt", "ONE\ntwo\nthree\nfour\nfive\n");
  context::Context context = team_.open(ana_);
  std::vector<TeamWork> found = works(context);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].overlaps, (std::vector<Overlap>{{"notes.txt", false, false}}));
  EXPECT_EQ(overlap_lines(found[0]), std::vector<std::string>{
                                         "• Ben (\"Tail\") is also editing notes.txt: different parts, so the two "
                                         "will combine without trouble."});
}

TEST_F(TeamWorkTest, AWorkWhoseLatestCommitsAreMergesStillHasAnAuthor) {
  ben_saves("ben/merged", {{"b.txt", "b\n"}}, 1'700'000'000);
  // Main moves on and Ben merges it in: his newest commit is a merge.
  team_.sh(ana_, "printf 'x\\n' > x.txt && git add -A && git commit -q -m x && git push -q origin main");
  // Ben's clone is still on ben/merged after ben_saves, so the pull merges main into that branch.
  // x.txt arrives with the merge but is not expected among his files.
  team_.sh(ben_, "git pull -q --no-rebase origin main --no-edit && git push -q origin ben/merged");
  context::Context context = team_.open(ana_);
  std::vector<TeamWork> found = works(context);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].author, "Ben");
  EXPECT_EQ(found[0].files, std::vector<std::string>{"b.txt"});
}

TEST_F(TeamWorkTest, NoRemoteMeansNoTeamWork) {
  fs::path lone = team_.lone("lone");
  // Calls team_work directly, since works expects a fetch that succeeds and this folder has no
  // remote.
  context::Context context = team_.open(lone);
  EXPECT_TRUE(team_work(context, my_work(context).value()).value().empty());
}

}  // namespace
}  // namespace tarnel::verbs
