#include "temp/temp.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "support/scoped_env.h"

namespace tarnel::temp {
namespace {

namespace fs = std::filesystem;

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
    TempDir moved = std::move(*made);
    { auto dropped = std::move(made); }
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempDir, ErrorOtherThanANameTakenIsReturned) {
  testing::ScopedEnv env;
  env.set("TMPDIR", "/nonexistent-tarnel-folder");
  auto made = TempDir::create("tarnel-test-");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), std::errc::no_such_file_or_directory);
}

// The sweep of a program that ends on a signal; it closes the list for
// good, so it runs in a process of its own.
TEST(TempDirDeathTest, TheSweepRemovesLiveFoldersAndRefusesNewOnes) {
  auto kept = TempDir::create("tarnel-test-");
  ASSERT_TRUE(kept.has_value());
  const fs::path path = kept->path();
  std::ofstream(path / "file") << "x";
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

}  // namespace
}  // namespace tarnel::temp
