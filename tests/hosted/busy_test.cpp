/*
 * Checks that one operation at a time holds a game folder, among threads and among processes, and
 * then two decisions about records: whether a keep record is still fresh and whether a lay was
 * finished. The lock tests need `.tarnel` made in the scratch folder before they lock. The record
 * tests pass in a fixed `now`, so ages don't depend on the clock.
 */
#include "hosted/busy.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/scratch_folder.h"

namespace tarnel::hosted {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(BusyLock, ASecondOperationWaitsForTheFirst) {
  testing::ScratchFolder game;
  game.make_folder(".tarnel");
  auto first = lock_busy_file(game.path());
  ASSERT_TRUE(first) << first.error();
  std::atomic<bool> second_in = false;
  std::thread second([&] {
    auto lock = lock_busy_file(game.path());
    EXPECT_TRUE(lock);
    second_in = true;
  });
  // This gives the second thread time to reach the lock; had it been let in, `second_in` would
  // already be true.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(second_in);
  // Assigning an error destroys the lock held in `first`. It has to come before the join, which
  // waits for a thread that is itself waiting for this lock.
  first = std::unexpected(TarnelError("dropped"));  // the first operation ends
  second.join();
  EXPECT_TRUE(second_in);
}

TEST(BusyLock, HoldsAcrossProcesses) {
  testing::ScratchFolder game;
  game.make_folder(".tarnel");
  auto lock = lock_busy_file(game.path());
  ASSERT_TRUE(lock);
  auto try_in_child = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      // The child tries instead of waiting, since the parent holds the lock while it sits in
      // `waitpid`. `_exit` skips destructors, so the child's copy of `game` doesn't clean up the
      // folder the parent still uses.
      auto taken =
          platform::FileLock::try_take(busy_path(game.path()), platform::LockMode::Exclusive);
      ::_exit(taken ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(try_in_child());
  lock = std::unexpected(TarnelError("dropped"));
  EXPECT_TRUE(try_in_child());
  // Releasing the lock leaves its file in place.
  EXPECT_TRUE(fs::exists(busy_path(game.path())));
}

TEST(BusyLock, AMissingStateFolderFailsAndIsNotMade) {
  testing::ScratchFolder game;
  auto lock = lock_busy_file(game.path());
  ASSERT_FALSE(lock);
  EXPECT_FALSE(fs::exists(game / ".tarnel"));
}

TEST(KeepRecord, IsFreshForLessThanADay) {
  const std::uint64_t now = 1700000000;
  auto written = [](std::uint64_t at) {
    workspace::keep::Needs needs;
    needs.written = at;
    return std::optional(needs);
  };
  // A day is 86400 seconds: an age of 86399 is fresh, 86400 is not. A record from 500 seconds
  // ahead is fresh too, though an unsigned `now - written` would wrap to a huge age.
  EXPECT_TRUE(keep_record_is_fresh(written(now - 86399), now));
  EXPECT_FALSE(keep_record_is_fresh(written(now - 86400), now));
  EXPECT_TRUE(keep_record_is_fresh(written(now + 500), now));
  EXPECT_FALSE(keep_record_is_fresh(std::nullopt, now));
}

TEST(KeepRecord, IsMadeAnewOnlyWhenStaleOrMissing) {
  testing::ScratchFolder scratch;
  const std::uint64_t now = 1700000000;
  int refreshed = 0;
  auto refresh = [&]() -> TarnelResult<void> {
    ++refreshed;
    return {};
  };
  ASSERT_TRUE(read_needs(scratch / "cas", scratch / "game", now, refresh));
  EXPECT_EQ(refreshed, 1);
  workspace::keep::Needs needs;
  needs.folder = (scratch / "game").string();
  needs.written = now - 86399;
  ASSERT_TRUE(needs.write(scratch / "cas", scratch / "game"));
  ASSERT_TRUE(read_needs(scratch / "cas", scratch / "game", now, refresh));
  EXPECT_EQ(refreshed, 1);
  // One second later the same record is 86400 seconds old, so the refresh runs and its error is
  // what the caller gets.
  auto failing = read_needs(scratch / "cas", scratch / "game", now + 1, [] {
    return TarnelResult<void>(std::unexpected(TarnelError("no server")));
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "no server");
}

// A record is only cleared when the folder's state was saved after the lay
// (the commit's tree is the one laid); anything else is put back.
TEST(LayCheck, OnlyALayWhoseStateWasSavedCountsAsFinished) {
  cas::Hash32 a, b, c;
  a.bytes[0] = 1;
  b.bytes[0] = 2;
  c.bytes[0] = 3;
  struct Case {
    const char* name;
    cas::Hash32 journal_base, commit_tree, first;
    std::vector<cas::Hash32> trees;
    bool finished;
  };
  // In the finished cases the journal's base and the commit's tree both equal the last tree laid,
  // as with c, c and {b, c}. Matching the first tree proves nothing either way: {b, a} ends there
  // finished, while an empty list is unfinished although all three hashes are a.
  const std::vector<Case> cases = {
      {"killed half way: the journal still on the first tree", a, a, a, {b}, false},
      {"killed after the journal moved, before the state", b, a, a, {b}, false},
      {"finished, only the clearing missed", b, b, a, {b}, true},
      {"two lays, the last finished", c, c, a, {b, c}, true},
      {"a record with no trees laid", a, a, a, {}, false},
      {"a lay back to the first tree, finished", a, a, a, {b, a}, true},
      {"the journal on another tree than the commit's", c, b, a, {b}, false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(lay_was_finished(test.journal_base, test.commit_tree, test.first, test.trees),
              test.finished)
        << test.name;
  }
}

}  // namespace
}  // namespace tarnel::hosted
