#include "verbs/locks/side_by_side.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/game_team.h"
#include "support/test_data.h"
#include "text/text.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::locks {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// Holds of more than two batches of files, whose batches after the first
// go out side by side.
class ManyBatches : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
  }
  static std::vector<std::string> targets(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i)
      names.push_back("props/p" + std::to_string(i) + ".rbxm");
    return names;
  }
  std::string listing(const fs::path& repo) {
    return team_.sh(repo,
                    "git for-each-ref --format='%(refname) %(objectname)' refs/tarnel/locks/");
  }
  static std::size_t lines_in(const std::string& text) {
    return static_cast<std::size_t>(std::ranges::count(text, '\n'));
  }
  GameTeam team_;
  fs::path ana_;
};

TEST_F(ManyBatches, EveryLockReachesTheRemoteAndHereAsWritten) {
  std::vector<std::string> names = targets(5 * kPushBatch + 10);
  context::Context ana = team_.open(ana_);
  ASSERT_FALSE(take_locks(ana, "ana/props", names).value().refused);
  std::vector<Lock> held = read_locks(ana).value();
  ASSERT_EQ(held.size(), names.size());
  for (const Lock& lock : held) {
    EXPECT_EQ(lock.ref_name, lock_ref(lock.target));
    EXPECT_EQ(lock.work, "ana/props");
  }
  EXPECT_EQ(listing(team_.remote()), listing(ana_));
}

// Ben holds a file of the second batch and one of the fifth. The second
// batch's refusal is the answer, whatever went out beside it, and every
// lock Ana's hold took is let go again, here and on the remote.
TEST_F(ManyBatches, ARefusedBatchUndoesTheBatchesBeforeAndBesideIt) {
  std::vector<std::string> names = targets(5 * kPushBatch + 10);
  fs::path ben_folder = team_.clone("ben", "Ben");
  context::Context ben = team_.open(ben_folder);
  const std::string& second = names[kPushBatch + 25];
  const std::string& fifth = names[4 * kPushBatch + 5];
  ASSERT_FALSE(take_locks(ben, "ben/props", {second, fifth}).value().refused);

  context::Context ana = team_.open(ana_);
  PushOutcome taken = take_locks(ana, "ana/props", names).value();
  EXPECT_TRUE(taken.refused);
  EXPECT_NE(taken.complaint.find(lock_ref(second)), std::string::npos) << taken.complaint;
  EXPECT_EQ(taken.complaint.find(lock_ref(fifth)), std::string::npos) << taken.complaint;
  EXPECT_EQ(listing(team_.remote()), listing(ben_folder));
  EXPECT_EQ(lines_in(listing(team_.remote())), 2u);
  EXPECT_EQ(listing(ana_), "");
}

// Two computers hold the same files at once: the first batch decides, so
// one of them holds every file and the other none, as with one batch.
TEST_F(ManyBatches, TwoClonesHoldingTheSameFilesGiveExactlyOneWinner) {
  fs::path ben_folder = team_.clone("ben", "Ben");
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> names = targets(3 * kPushBatch + 1);
    for (std::string& name : names) name = "round" + std::to_string(round) + "/" + name;
    context::Context ana = team_.open(ana_);
    context::Context ben = team_.open(ben_folder);
    std::string before = listing(ana_);
    ASSERT_EQ(before, listing(ben_folder));
    TarnelResult<PushOutcome> ana_took = PushOutcome{}, ben_took = PushOutcome{};
    std::thread a([&] { ana_took = take_locks(ana, "ana/race", names); });
    std::thread b([&] { ben_took = take_locks(ben, "ben/race", names); });
    a.join();
    b.join();
    ASSERT_TRUE(ana_took && ben_took);
    ASSERT_NE(ana_took->refused, ben_took->refused) << "round " << round;
    const fs::path& winner = ana_took->refused ? ben_folder : ana_;
    const fs::path& loser = ana_took->refused ? ana_ : ben_folder;
    std::string won = listing(winner);
    EXPECT_EQ(listing(team_.remote()), won) << "round " << round;
    EXPECT_EQ(lines_in(won), names.size() * (round + 1)) << "round " << round;
    EXPECT_EQ(listing(loser), before) << "round " << round;
    ASSERT_TRUE(fetch_locks(ana).value() && fetch_locks(ben).value());
  }
}

// The game's own pre-push hook hears the pushes of a hold one at a time,
// in the order of the files, however many batches there are.
TEST_F(ManyBatches, APrePushHookHearsEachPushAloneInOrder) {
  fs::path heard = team_.sandbox().root() / "heard";
  std::string to = " >> '" + heard.string() + "'";
  team_.write(
      ana_, ".git/hooks/pre-push",
      "#!/bin/sh\nread -r local_ref local_id remote_ref remote_id\necho \"begin $remote_ref\"" +
          to + "\nsleep 0.2\necho end" + to + "\ncat >/dev/null\nexit 0\n");
  team_.sh(ana_, "chmod +x .git/hooks/pre-push");
  std::vector<std::string> names = targets(3 * kPushBatch + 1);
  context::Context ana = team_.open(ana_);
  ASSERT_FALSE(take_locks(ana, "ana/props", names).value().refused);
  std::string expected;
  for (std::size_t first = 0; first < names.size(); first += kPushBatch) {
    expected += "begin " + lock_ref(names[first]) + "\nend\n";
  }
  EXPECT_EQ(testing::read_file_text(heard), expected);
  EXPECT_EQ(listing(team_.remote()), listing(ana_));
}

}  // namespace
}  // namespace tarnel::verbs::locks
