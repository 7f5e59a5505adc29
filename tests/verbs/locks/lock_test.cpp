#include "verbs/locks/lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "support/game_team.h"
#include "support/test_data.h"
#include "text/text.h"
#include "verbs/locks/drop.h"
#include "verbs/work.h"

namespace tarnel::verbs::locks {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

class Locks : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    ben_ = team_.clone("ben", "Ben");
  }
  std::string remote_refs() { return team_.sh(team_.remote(), "git for-each-ref --format='%(refname)' refs/tarnel/locks/"); }
  std::size_t remote_count() {
    std::string refs = remote_refs();
    return static_cast<std::size_t>(std::count(refs.begin(), refs.end(), '\n'));
  }
  static std::vector<std::string> targets(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back("assets/prop" + std::to_string(i) + ".rbxm");
    return names;
  }
  GameTeam team_;
  fs::path ana_, ben_;
};

TEST_F(Locks, AWrittenLockReadsBackWithItsHolderAndKind) {
  context::Context context = team_.open(ana_);
  ASSERT_FALSE(take_locks(context, "ana/jar", {"assets/Jar.rbxm"}).value().refused);
  std::vector<Lock> locks = read_locks(context).value();
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].target, "assets/Jar.rbxm");
  EXPECT_EQ(locks[0].work, "ana/jar");
  EXPECT_EQ(locks[0].owner, "Ana");
  EXPECT_FALSE(locks[0].saved);
  EXPECT_EQ(locks[0].ref_name, lock_ref("ASSETS/jar.RBXM"));
  EXPECT_EQ(locks[0].short_id, locks[0].id.substr(0, 7));
  EXPECT_GT(locks[0].acquired_unix_secs, 0);
  // The commit is a parentless commit over the empty tree with the trailers.
  EXPECT_EQ(team_.sh(ana_, "git cat-file -p " + locks[0].id + " | grep -c '^parent' || true"), "0\n");
  EXPECT_EQ(team_.sh(ana_, "git log -1 --format=%B " + locks[0].id),
            "assets/Jar.rbxm\n\nTarnel-Branch: ana/jar\nTarnel-Lock: claimed\n\n");
  // The remote holds it, and a teammate sees it at the next fetch.
  EXPECT_NE(remote_refs().find(locks[0].ref_name), std::string::npos);
  context::Context ben = team_.open(ben_);
  ASSERT_TRUE(fetch_remote(ben).value());
  EXPECT_EQ(read_locks(ben).value(), locks);
}

TEST_F(Locks, ListingRecordsThatAreNotLocksAreSkipped) {
  std::string ref = std::string(kLockRefPrefix) + std::string(40, 'a');
  std::string id(40, 'b');
  auto record = [&](std::string_view author_time, std::string_view message) {
    return ref + "\x1f" + id + "\x1f" + "Ana\x1f" + std::string(author_time) + "\x1f" + std::string(message);
  };
  struct Case {
    std::string record;
    bool lock;
    bool saved;
    std::int64_t time;
  } cases[] = {
      {record("17", "a.png\n\nTarnel-Branch: ana/x\nTarnel-Lock: saved\n"), true, true, 17},
      {record("17", "a.png\n\nTarnel-Branch: ana/x\n  Tarnel-Lock: saved \n"), true, true, 17},
      {record("17", "a.png\n\nTarnel-Branch: ana/x\nTarnel-Lock:  saved\n"), true, false, 17},
      {record("17", "a.png\n\nTarnel-Branch: ana/x\nTarnel-Lock: Saved\n"), true, false, 17},
      {record("soon", "a.png\n\nTarnel-Branch: ana/x\n"), true, false, 0},
      {record("17", "a.png\n\nTarnel-Branch:    \n"), false, false, 0},
      {record("17", "\n\nTarnel-Branch: ana/x\n"), false, false, 0},
      {record("17", "a.png\n"), false, false, 0},
      {ref + "\x1f" + id + "\x1f" + "Ana\x1f" + "17", false, false, 0},
      // A ref or id that a teammate made up is never pushed or deleted by name.
      {"refs/tarnel/locks/../../heads/main\x1f" + id + "\x1f" "Ana\x1f" "17\x1f" + "a\n\nTarnel-Branch: x\n", false,
       false, 0},
  };
  for (const Case& c : cases) {
    auto lock = parse_lock(c.record);
    ASSERT_EQ(lock.has_value(), c.lock) << c.record;
    if (!lock) continue;
    EXPECT_EQ(lock->saved, c.saved) << c.record;
    EXPECT_EQ(lock->acquired_unix_secs, c.time) << c.record;
    EXPECT_EQ(lock->work, "ana/x");
  }
  EXPECT_TRUE(read_lock_listing("").empty());
}

// Both clones try to take the same file at the same moment, from threads of
// their own; the remote lets exactly one push through.
TEST_F(Locks, TwoClonesRacingForOneLockGiveExactlyOneWinner) {
  for (int round = 0; round < 3; ++round) {
    std::string target = "levels/Race" + std::to_string(round) + ".umap";
    context::Context ana = team_.open(ana_);
    context::Context ben = team_.open(ben_);
    TarnelResult<PushOutcome> ana_took = PushOutcome{}, ben_took = PushOutcome{};
    std::thread a([&] { ana_took = take_locks(ana, "ana/race", {target}); });
    std::thread b([&] { ben_took = take_locks(ben, "ben/race", {"LEVELS/race" + std::to_string(round) + ".UMAP"}); });
    a.join();
    b.join();
    ASSERT_TRUE(ana_took && ben_took);
    EXPECT_NE(ana_took->refused, ben_took->refused) << "round " << round;
    // The loser wrote nothing locally; after a fetch both agree on the winner.
    ASSERT_TRUE(fetch_locks(ana).value() && fetch_locks(ben).value());
    std::vector<Lock> seen_by_ana = read_locks(ana).value(), seen_by_ben = read_locks(ben).value();
    EXPECT_EQ(seen_by_ana, seen_by_ben);
    std::string winner = ana_took->refused ? "ben/race" : "ana/race";
    auto won = std::find_if(seen_by_ana.begin(), seen_by_ana.end(),
                            [&](const Lock& lock) { return lock.ref_name == lock_ref(target); });
    ASSERT_NE(won, seen_by_ana.end());
    EXPECT_EQ(won->work, winner);
  }
  EXPECT_EQ(remote_count(), 3u);
}

TEST_F(Locks, ARefusedBatchRollsBackTheBatchesPushedBeforeIt) {
  std::vector<std::string> names = targets(101);
  // Ben already holds the one file of the third batch.
  context::Context ben = team_.open(ben_);
  ASSERT_FALSE(take_locks(ben, "ben/props", {names[100]}).value().refused);

  context::Context ana = team_.open(ana_);
  PushOutcome outcome = take_locks(ana, "ana/props", names).value();
  EXPECT_TRUE(outcome.refused);
  EXPECT_FALSE(outcome.complaint.empty());
  EXPECT_EQ(remote_count(), 1u);
  EXPECT_TRUE(read_locks(ana).value().empty());

  // With the first batch refused nothing is dropped and nothing was pushed.
  EXPECT_TRUE(take_locks(ana, "ana/props", {names[100], "assets/other.rbxm"}).value().refused);
  EXPECT_EQ(remote_count(), 1u);
  EXPECT_TRUE(read_locks(ana).value().empty());
}

TEST_F(Locks, ReplacingALockNeedsItToBeUnchangedOnTheRemote) {
  context::Context ana = team_.open(ana_);
  ASSERT_FALSE(take_locks(ana, "ana/jar", {"jar.png"}).value().refused);
  Lock claimed = read_locks(ana).value().front();
  ASSERT_FALSE(write_locks(ana, "ana/jar", {{"jar.png", claimed.id}}, true).value().refused);
  Lock saved = read_locks(ana).value().front();
  EXPECT_TRUE(saved.saved);
  EXPECT_NE(saved.id, claimed.id);
  // The stale id no longer holds on the remote.
  EXPECT_TRUE(write_locks(ana, "ana/jar", {{"jar.png", claimed.id}}, false).value().refused);
  EXPECT_TRUE(read_locks(ana).value().front().saved);
}

TEST_F(Locks, DroppingGoesInAtomicBatchesUnderLeases) {
  context::Context ana = team_.open(ana_);
  EXPECT_FALSE(drop_locks(ana, {}).value().refused);  // nothing to drop runs no git
  std::vector<std::string> names = targets(51);
  ASSERT_FALSE(take_locks(ana, "ana/props", names).value().refused);
  std::vector<Lock> held = read_locks(ana).value();
  // A teammate replaced one lock of the second batch: the first batch goes,
  // the second stays, here as well as on the remote.
  std::vector<RefAndCommit> pairs;
  for (const Lock& lock : held) pairs.push_back({lock.ref_name, lock.id});
  std::rotate(pairs.begin(), pairs.begin() + 1, pairs.end());  // held[0] is now last, alone in batch 2
  team_.sh(team_.remote(), "git update-ref " + held[0].ref_name + " " + held[1].id);
  PushOutcome dropped = drop_locks(ana, pairs).value();
  EXPECT_TRUE(dropped.refused);
  EXPECT_EQ(remote_count(), 1u);
  EXPECT_EQ(read_locks(ana).value().size(), 1u);

  // A work's locks are released together; other work and case differences stay.
  ASSERT_FALSE(take_locks(ana, "ana/b", {"b1.png", "b2.png"}).value().refused);
  ASSERT_FALSE(take_locks(ana, "Ana/B", {"b3.png"}).value().refused);
  Released released = release_work(ana, "ana/b").value();
  EXPECT_FALSE(released.refused);
  EXPECT_EQ(released.targets, (std::vector<std::string>{"b1.png", "b2.png"}));
  EXPECT_TRUE(release_work(ana, "nobody/x").value().targets.empty());
}

// Ana's computer dies during a hold of 51 files (two batches), once after
// each of the hold's git runs in turn, the last round never. The
// remote then has whole batches, and every lock ref here is one the remote
// has, at most one batch behind it; nothing of the hold's own is left over.
TEST_F(Locks, AHoldKilledAfterAnyOfItsGitRunsLeavesNoLockHereThatTheRemoteLacks) {
  std::string real_git = team_.sh(ana_, "command -v git");
  real_git.pop_back();
  // The git below counts its runs and kills its caller after run number
  // "kill-at"; 0 kills nobody.
  fs::path count = team_.sandbox().root() / "runs", kill_at = team_.sandbox().root() / "kill-at";
  testing::ScratchFolder::write_file(kill_at, "0");
  auto quoted = [](const fs::path& path) { return testing::shell_quote(path.string()); };
  team_.sandbox().fake_git("n=$(( $(cat " + quoted(count) + ") + 1 )); echo $n > " + quoted(count) +
                           "\n" + quoted(real_git) + " \"$@\"; status=$?\n" + "[ $n = \"$(cat " +
                           quoted(kill_at) + ")\" ] && kill -9 $PPID\nexit $status");
  std::vector<std::string> names = targets(kPushBatch + 1);
  auto lines_of = [&](const fs::path& repo) {
    std::string listing =
        team_.sh(repo, "git for-each-ref --format='%(refname) %(objectname)' refs/tarnel/");
    std::set<std::string> lines;
    for (std::string_view line : text::split(listing, '\n')) {
      if (!line.empty()) lines.emplace(line);
    }
    return lines;
  };
  for (int kill_after = 1;; ++kill_after) {
    context::Context ana = team_.open(ana_);
    testing::ScratchFolder::write_file(count, "0");
    testing::ScratchFolder::write_file(kill_at, std::to_string(kill_after));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto taken = take_locks(ana, "ana/props", names);
      ::_exit(taken && !taken->refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    testing::ScratchFolder::write_file(kill_at, "0");

    bool killed = WIFSIGNALED(status);
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "round " << kill_after;

    std::set<std::string> remote = lines_of(team_.remote()), here = lines_of(ana_);
    EXPECT_TRUE(remote.size() % kPushBatch == 0 || remote.size() == names.size())
        << "round " << kill_after;
    EXPECT_TRUE(std::ranges::includes(remote, here)) << "round " << kill_after;
    EXPECT_LE(remote.size(), here.size() + kPushBatch) << "round " << kill_after;
    // Git's update of the refs here ends with the hold, leaving no lock file.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (team_.sh(ana_, "find .git/refs -name '*.lock'") != "" &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(team_.sh(ana_, "find .git/refs -name '*.lock'"), "") << "round " << kill_after;
    if (!killed) {
      EXPECT_EQ(here, remote);
      EXPECT_EQ(here.size(), names.size());
      break;
    }
    for (const fs::path& repo : {team_.remote(), ana_}) {
      team_.sh(
          repo,
          "git for-each-ref --format='delete %(refname)' refs/tarnel/ | git update-ref --stdin");
    }
  }
}

TEST_F(Locks, ASecretInTheRemoteAddressIsNeverRepeated) {
  team_.sh(ana_, "git remote set-url origin https://ana:s3cr3t-token@127.0.0.1:9/game.git");
  context::Context ana = team_.open(ana_);
  PushOutcome outcome = take_locks(ana, "ana/jar", {"jar.png"}).value();
  ASSERT_TRUE(outcome.refused);
  EXPECT_EQ(outcome.complaint.find("s3cr3t"), std::string::npos) << outcome.complaint;
  EXPECT_FALSE(fetch_locks(ana).value());
  EXPECT_EQ(team_.said_text().find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace tarnel::verbs::locks
