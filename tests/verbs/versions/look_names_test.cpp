/*
 * Checks when a look at a file's history asks git for names again, told by a cat-file in the
 * command log, and when kept ones serve. Ana's clone is the one looked at, while ben pushes a
 * branch that her fetch brings in. Each step of the main test changes refs, looks, then compares
 * the versions with those from a copy of her folder stripped of its records. The other tests cover
 * a folder without a remote, damaged records and a second file.
 */
#include "verbs/versions/look_names.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "verbs/versions/history.h"

namespace tarnel::verbs::versions {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// A file's history looked at while refs move every way: the names are asked
// of git only when a file they are read from may have changed, and every
// history is the one a look with nothing kept gives.
class KeptLookNames : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    ben_ = team_.clone("ben", "Ben");
    team_.write(ana_, "a.txt", "one\n");
    team_.commit_all(ana_, "Add a");
    team_.sh(ana_, "git push -q origin HEAD:main && git fetch -q origin");
    team_.sh(ben_, "git pull -q origin main && git checkout -q -b ben/cave");
    ben_pushes("ben\n");
    log_ = team_.sandbox().log_git_commands();
  }
  // The content must differ from what ben last committed, or the commit fails and the chain stops
  // before the push. The fetch at the end is what brings the move into ana's refs.
  void ben_pushes(const std::string& content) {
    team_.write(ben_, "a.txt", content);
    team_.sh(
        ben_,
        "git commit -qam cave && git push -q origin ben/cave && cd ../ana && git fetch -q origin");
  }

  struct Look {
    std::vector<Version> versions;
    bool asked = false;  // a cat-file ran
  };
  Look look() {
    context::Context context = team_.open(ana_);
    fs::remove(log_);
    auto listed = history(context, "a.txt");
    EXPECT_TRUE(listed.has_value());
    Look seen;
    seen.asked = testing::read_file_text(log_).find("cat-file") != std::string::npos;
    if (listed) seen.versions = std::move(listed->versions);
    return seen;
  }
  // The history of a copy of ana's folder with nothing kept.
  std::vector<Version> fresh() {
    // Working on a copy leaves ana's own records alone, so the next step still tests what her last
    // look kept.
    const fs::path copy = team_.sandbox() / "fresh";
    // Copying over an older copy would leave behind loose ref files that ana's folder has since
    // packed away.
    fs::remove_all(copy);
    team_.sh(ana_, "cp -a . " + testing::shell_quote(copy.string()));
    for (const char* kept : {"tarnel-names", "tarnel-refs", "tarnel-lists", "tarnel-walks"}) {
      fs::remove_all(copy / ".git" / kept);
    }
    context::Context context = team_.open(copy);
    auto listed = history(context, "a.txt");
    EXPECT_TRUE(listed.has_value());
    return listed ? listed->versions : std::vector<Version>{};
  }

  GameTeam team_;
  fs::path ana_, ben_, log_;
};

TEST_F(KeptLookNames, GitIsAskedAgainWheneverARefTheNamesReadMoved) {
  struct Step {
    std::string name;
    std::function<void()> change;
    bool asked;
  };
  // The inner lambda holds its own copy of the line, because the step runs long after the argument
  // is gone.
  auto in_ana = [&](const std::string& line) { return [this, line] { team_.sh(ana_, line); }; };
  // Order matters: each step starts from the refs and records the one before left. Packing asks
  // git again although no id changes, since the files the names are read from do.
  const std::vector<Step> steps = {
      {"the first look", [] {}, true},
      {"nothing moved", [] {}, false},
      {"a teammate's push", [&] { ben_pushes("ben again\n"); }, true},
      {"nothing moved since", [] {}, false},
      {"a save of ana's own", in_ana("echo two > a.txt && git commit -qam two"), true},
      {"ana on a branch of her own", in_ana("git checkout -q -b ana/cave"), true},
      {"that branch packed away", in_ana("git pack-refs --all --prune"), true},
      {"nothing moved once packed", [] {}, false},
      {"a detached folder", in_ana("git checkout -q --detach"), true},
      {"main moved", in_ana("git update-ref refs/remotes/origin/main HEAD"), true},
      {"a replacement", in_ana("git replace -f HEAD HEAD~1"), true},
      {"nothing moved at the end", [] {}, false},
      // HEAD naming what is no branch is left to git every time.
      {"HEAD naming a tag", in_ana("git tag -f t && git symbolic-ref HEAD refs/tags/t"), true},
      {"HEAD naming it still", [] {}, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    Look seen = look();
    EXPECT_EQ(seen.asked, step.asked);
    EXPECT_EQ(seen.versions, fresh());
  }
}

// Without a remote, main is a branch of the folder's own, which HEAD need
// not name.
TEST_F(KeptLookNames, MainsOwnBranchKeysTheNamesWithoutARemote) {
  fs::path lone = team_.lone("lone");
  team_.write(lone, "a.txt", "one\n");
  team_.commit_all(lone, "Add a");
  team_.sh(lone, "git checkout -q -b side");
  auto look_alone = [&] {
    context::Context context = team_.open(lone);
    fs::remove(log_);
    auto listed = history(context, "a.txt");
    EXPECT_TRUE(listed.has_value());
    return testing::read_file_text(log_).find("cat-file") != std::string::npos;
  };
  // This first look only fills the record that the next one is expected to use.
  look_alone();
  EXPECT_FALSE(look_alone());
  // HEAD ends on side again, at the same commit as before, so main's own ref is the only branch
  // that moved. A record keyed by HEAD alone would wrongly still match.
  team_.sh(
      lone,
      "git checkout -q main && echo two > a.txt && git commit -qam two && git checkout -q side");
  EXPECT_TRUE(look_alone());
}

TEST_F(KeptLookNames, ADamagedRecordOrAnotherFileAsksGit) {
  look();
  ASSERT_FALSE(look().asked);
  testing::damage_each_file(ana_ / ".git" / "tarnel-names");
  EXPECT_TRUE(look().asked);
  EXPECT_FALSE(look().asked);

  team_.write(ana_, "b.txt", "b\n");
  team_.commit_all(ana_, "Add b");
  // Both looks at b.txt share this context; the log is cleared between them so that only the
  // second is judged.
  context::Context context = team_.open(ana_);
  ASSERT_TRUE(history(context, "b.txt").has_value());
  fs::remove(log_);
  ASSERT_TRUE(history(context, "b.txt").has_value());
  EXPECT_EQ(testing::read_file_text(log_).find("cat-file"), std::string::npos)
      << "b's own names are kept";
  // The commit of b.txt moved ana's branch, and looking at b renewed only b's names.
  EXPECT_TRUE(look().asked) << "a's were kept before ana's save of b";
}

}  // namespace
}  // namespace tarnel::verbs::versions
