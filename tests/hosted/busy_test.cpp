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
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(second_in);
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
      auto taken = platform::FileLock::try_take(busy_path(game.path()), platform::LockMode::Exclusive);
      ::_exit(taken ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(try_in_child());
  lock = std::unexpected(TarnelError("dropped"));
  EXPECT_TRUE(try_in_child());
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
  auto failing = read_needs(scratch / "cas", scratch / "game", now + 1,
                            [] { return TarnelResult<void>(std::unexpected(TarnelError("no server"))); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "no server");
}

TEST(LayCheck, AFinishedLayStandsOnTheCommitsTree) {
  cas::Hash32 root, other;
  root.bytes[0] = 1;
  other.bytes[0] = 2;
  const std::vector<cas::Hash32> ends_at_root = {other, root};
  const std::vector<cas::Hash32> ends_elsewhere = {root, other};
  EXPECT_TRUE(lay_was_finished(root, root, root, {}));
  EXPECT_TRUE(lay_was_finished(root, root, other, ends_at_root));
  EXPECT_FALSE(lay_was_finished(root, root, other, ends_elsewhere));
  EXPECT_FALSE(lay_was_finished(root, root, other, {}));
  EXPECT_FALSE(lay_was_finished(other, root, root, ends_at_root));
}

}  // namespace
}  // namespace tarnel::hosted
