/*
 * Exercises temporary folders against the real file system: how they are named, when dropping
 * their owner removes them, and what the two sweeps take away. One sweep clears the folders of the
 * running process and closes it to new ones; the other clears folders whose owning process is
 * gone. Because ownership ends with a process, the sweep tests start child processes. Tests that
 * need another temporary folder set TMPDIR before they create anything in it.
 */
#include "temp/temp.h"

#include <gtest/gtest.h>

#include <fstream>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scoped_env.h"

namespace tarnel::temp {
namespace {

namespace fs = std::filesystem;

// The prefix has 12 characters, so 12 + 6 digits makes 18, and the digit check starts at index 12.
TEST(TempDir, NamedByPrefixAndSixHexDigitsWithPrivateMode) {
  auto made = TempDir::create("tarnel-test-");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->path().parent_path(), system_temp_folder());
  std::string name = made->path().filename().string();
  ASSERT_EQ(name.size(), 18u);
  EXPECT_TRUE(name.starts_with("tarnel-test-"));
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 12), std::string::npos) << name;
  struct stat info {};
  ASSERT_EQ(::stat(made->path().c_str(), &info), 0);
  // The mask drops the file type bits that stat puts beside the permissions; 0700 leaves the
  // folder to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(TempDir, TwoCallsGiveTwoFoldersAndDroppingRemovesEverything) {
  fs::path first_path, second_path;
  {
    auto first = TempDir::create("tarnel-test-");
    auto second = TempDir::create("tarnel-test-");
    ASSERT_TRUE(first && second);
    first_path = first->path();
    second_path = second->path();
    EXPECT_NE(first_path, second_path);
    // Nested content makes the removal prove itself recursive, while the second folder covers the
    // empty case.
    fs::create_directories(first_path / "a" / "b");
    std::ofstream(first_path / "a" / "b" / "file") << "x";
    std::ofstream(first_path / "top") << "y";
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_FALSE(fs::exists(second_path));
}

TEST(TempDir, MovedFromOwnerDoesNotRemove) {
  auto made = TempDir::create("tarnel-test-");
  ASSERT_TRUE(made.has_value());
  fs::path path = made->path();
  {
    // Ownership leaves the object inside `made`, which stays alive but empty-handed. The block
    // after this destroys that moved-from object, and the folder must survive it.
    TempDir moved = std::move(*made);
    { auto dropped = std::move(made); }
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempDir, ErrorOtherThanANameTakenIsReturned) {
  testing::ScopedEnv env;
  // No name can be created under a parent that does not exist, so trying another name would not
  // help; the system's error has to come back as it is.
  env.set("TMPDIR", "/nonexistent-tarnel-folder");
  auto made = TempDir::create("tarnel-test-");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), std::errc::no_such_file_or_directory);
}

// The sweep of a program that ends on a signal; it closes the list for
// good, so it runs in a process of its own.
TEST(TempDirDeathTest, TheSweepRemovesLiveFoldersAndRefusesNewOnes) {
  // Made before the child process starts, so the sweep in the child has to cover a folder from
  // before the split as well as one of its own.
  auto kept = TempDir::create("tarnel-test-");
  ASSERT_TRUE(kept.has_value());
  const fs::path path = kept->path();
  std::ofstream(path / "file") << "x";
  // The child reports through its exit code: 0 only if both folders went and a new one was
  // refused. It also drops an owner whose folder is already gone, and leaves by _Exit, so no other
  // destructors run.
  EXPECT_EXIT(
      {
        auto dropped_later = TempDir::create("tarnel-test-");
        remove_live_folders();
        const bool swept = !fs::exists(path) && !fs::exists(dropped_later->path());
        const bool refused =
            TempDir::create("tarnel-test-").error() == std::errc::operation_canceled;
        { auto gone = std::move(*dropped_later); }
        std::_Exit(swept && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A folder whose owner was killed goes, with what it held; one whose owner
// lives, one of another prefix or shape, and a link are left alone. Each
// run has a temporary folder of its own, so no other program's folders
// are in it.
TEST(TempDir, FoldersOfKilledOwnersAreRemovedAndLiveOnesKept) {
  testing::ScopedEnv env;
  auto own = TempDir::create("tarnel-sweep-");
  ASSERT_TRUE(own.has_value());
  env.set("TMPDIR", own->path().string());

  // The pipe carries the child's folder path and also orders the two processes: the parent goes no
  // further until that folder exists with its file.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    auto made = TempDir::create("tarnel-check-");
    const std::string path = made ? made->path().string() : "";
    if (made) std::ofstream(made->path() / "output") << "half written";
    (void)!::write(ready[1], path.c_str(), path.size());
    ::close(ready[1]);
    ::pause();
    // Keeps the child out of the parent's half of the test, and without destructors, so its copy
    // of `own` cannot remove the shared folder.
    std::_Exit(0);
  }
  ::close(ready[1]);
  char buffer[4096];
  // Waits for the path. If the child made no folder it writes nothing, and the read ends with 0,
  // because the parent has closed its own writing end.
  const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
  ::close(ready[0]);
  ASSERT_GT(got, 0);
  const fs::path killed_later(std::string(buffer, static_cast<std::size_t>(got)));

  auto live_here = TempDir::create("tarnel-check-");
  ASSERT_TRUE(live_here.has_value());
  const fs::path base = own->path();
  fs::create_directory(base / "tarnel-check-0a1b2c");  // left by an older run, held by nobody
  // Five digits instead of six.
  fs::create_directory(base / "tarnel-check-0a1b2");
  fs::create_directory(base / "tarnel-other-0a1b2c");
  fs::create_directory(base / "elsewhere");
  // The link's own name fits prefix and shape, so only its being a link can spare it.
  fs::create_directory_symlink(base / "elsewhere", base / "tarnel-check-ffffff");

  remove_dead_folders("tarnel-check-");
  EXPECT_FALSE(fs::exists(base / "tarnel-check-0a1b2c"));
  EXPECT_TRUE(fs::exists(killed_later / "output")) << "its owner still runs";
  EXPECT_TRUE(fs::exists(live_here->path()));
  for (const char* kept : {"tarnel-check-0a1b2", "tarnel-other-0a1b2c", "elsewhere", "tarnel-check-ffffff"}) {
    // symlink_status looks at the link itself; a plain exists would follow it to its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(base / kept))) << kept;
  }

  ::kill(owner, SIGKILL);
  int status = 0;
  // kill only sends the signal. Waiting makes sure the owner is really gone before the second
  // sweep judges its folder.
  ASSERT_EQ(::waitpid(owner, &status, 0), owner);
  remove_dead_folders("tarnel-check-");
  EXPECT_FALSE(fs::exists(killed_later));
  EXPECT_TRUE(fs::exists(live_here->path()));
}

}  // namespace
}  // namespace tarnel::temp
