/*
 * Checks that a lock belongs to the FileLock object holding it, not to the process as a whole.
 * take waits for the lock, try_take returns at once with an error when it is held, and destroying
 * the object lets go. Waiting is tried from a second thread and from a forked child.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/scratch_folder.h"

namespace tarnel::platform {
namespace {

using namespace std::chrono_literals;

bool busy(const std::filesystem::path& path, LockMode mode) {
  // A lock that is obtained here is dropped again on return. Failures other than "try again" count
  // as not busy, so a bad path cannot pass for a held lock.
  auto taken = FileLock::try_take(path, mode);
  return !taken && taken.error() == std::errc::resource_unavailable_try_again;
}

TEST(FileLock, ExclusiveShutsOutEveryOtherOwnerEvenInOneProcess) {
  testing::ScratchFolder folder;
  auto lock_file = folder / "lock";
  auto held = FileLock::take(lock_file, LockMode::Exclusive);
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(busy(lock_file, LockMode::Exclusive));
  EXPECT_TRUE(busy(lock_file, LockMode::Shared));
}

TEST(FileLock, SharedOwnersShareAndShutOutAWriter) {
  testing::ScratchFolder folder;
  auto lock_file = folder / "lock";
  auto first = FileLock::take(lock_file, LockMode::Shared);
  ASSERT_TRUE(first.has_value());
  // This second lock is a temporary that ends with the statement, so the writer below is shut out
  // by the first owner alone.
  EXPECT_TRUE(FileLock::try_take(lock_file, LockMode::Shared).has_value());
  EXPECT_TRUE(busy(lock_file, LockMode::Exclusive));
}

TEST(FileLock, DroppingTheLockLetsAWaiterIn) {
  testing::ScratchFolder folder;
  auto lock_file = folder / "lock";
  auto held = FileLock::take(lock_file, LockMode::Exclusive);
  ASSERT_TRUE(held.has_value());
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto taken = FileLock::take(lock_file, LockMode::Exclusive);
    got = taken.has_value();
  });
  // Gives the waiter time to reach its take; a thread that starts late only makes the check below
  // weaker.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got.load());
  { auto release = std::move(*held); }
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST(FileLock, AnotherProcessWaitsForTheHolder) {
  testing::ScratchFolder folder;
  auto lock_file = folder / "lock";
  auto held = FileLock::take(lock_file, LockMode::Exclusive);
  ASSERT_TRUE(held.has_value());
  pid_t child = ::fork();
  if (child == 0) {
    // The child's copy of the holder's descriptor shares its lock: let go of
    // it, as an unrelated process would never have had it.
    ::close(held->fd());
    // The parent keeps the lock for 50 ms after the fork, and this try has to fall within that
    // time.
    bool shut_out = busy(lock_file, LockMode::Shared);
    auto taken = FileLock::take(lock_file, LockMode::Exclusive);
    ::_exit(shut_out && taken ? 0 : 1);
  }
  std::this_thread::sleep_for(50ms);
  { auto release = std::move(*held); }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child reports through its exit status, as test failures recorded in its own memory would
  // not reach the parent. The status has meaning only after a normal exit, which is tested first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FileLock, AFolderInTheWayIsAnError) {
  testing::ScratchFolder folder;
  EXPECT_FALSE(FileLock::take(folder.path(), LockMode::Shared).has_value());
}

}  // namespace
}  // namespace tarnel::platform
