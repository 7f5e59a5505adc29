/*
 * Checks files that are made in a folder without a name and given one later. Each test opens such
 * a file, writes through its descriptor and then names it or lets it go, looking at the folder in
 * between. A file system that cannot make unnamed files leads to a skipped test, while other
 * errors in opening one fail it.
 */
#include "platform/unnamed_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "support/scratch_folder.h"

namespace tarnel::platform {
namespace {

namespace fs = std::filesystem;

// An invalid descriptor without a recorded failure means the file system lacks the feature. Other
// errors record a failure first, which is how the macro below tells the two apart.
UniqueFd unnamed_in(const fs::path& folder, mode_t permissions = 0644) {
  auto made = open_unnamed_file(folder, permissions);
  if (!made && made.error() == std::errc::operation_not_supported) return UniqueFd();
  EXPECT_TRUE(made.has_value()) << made.error().message();
  return made ? std::move(*made) : UniqueFd();
}

// This is a macro because GTEST_SKIP and ASSERT_TRUE return from the function they stand in, which
// has to be the test itself. It declares `fd` in the caller's scope, so two uses need two names or
// two blocks.
#define TARNEL_REQUIRE_UNNAMED(fd, folder)                                   \
  UniqueFd fd = unnamed_in(folder);                                          \
  if (!fd.valid() && !::testing::Test::HasFailure())                         \
    GTEST_SKIP() << "this scratch folder's file system makes no unnamed files"; \
  ASSERT_TRUE(fd.valid())

// The folder shows nothing until the file is named, then the whole file; a
// file never named leaves nothing once its descriptor goes.
TEST(UnnamedFile, AppearsWholeOnlyWhenNamed) {
  testing::ScratchFolder folder;
  {
    TARNEL_REQUIRE_UNNAMED(dropped, folder.path());
    // write_all gives back an error, so false means that all went well.
    ASSERT_FALSE(write_all(dropped.get(), std::string_view("never named")));
  }
  EXPECT_TRUE(testing::paths_below(folder.path()).empty());

  TARNEL_REQUIRE_UNNAMED(file, folder.path());
  ASSERT_FALSE(write_all(file.get(), std::string_view("whole")));
  EXPECT_TRUE(testing::paths_below(folder.path()).empty());
  ASSERT_FALSE(name_unnamed_file(file.get(), folder / "named.txt"));
  ASSERT_FALSE(file.close());
  EXPECT_EQ(folder.read("named.txt"), (platform::Bytes{'w', 'h', 'o', 'l', 'e'}));
  struct stat info {};
  ASSERT_EQ(::lstat((folder / "named.txt").c_str(), &info), 0);
  // One link means that no second name is left over from the naming.
  EXPECT_EQ(info.st_nlink, 1u);
}

// Whatever stands at the name stays as it was: a file, an empty folder, a
// link (never followed, so what it names is not made either).
TEST(UnnamedFile, NamingNeverReplacesWhatStandsThere) {
  testing::ScratchFolder folder;
  folder.write("file.txt", "mine");
  folder.make_folder("empty");
  fs::create_symlink(folder / "target.txt", folder / "link");
  for (const char* name : {"file.txt", "empty", "link"}) {
    SCOPED_TRACE(name);
    TARNEL_REQUIRE_UNNAMED(file, folder.path());
    ASSERT_FALSE(write_all(file.get(), std::string_view("theirs")));
    // A fresh unnamed file is tried against each name, so one refusal cannot influence the next.
    EXPECT_EQ(name_unnamed_file(file.get(), folder / name), std::errc::file_exists);
  }
  EXPECT_EQ(folder.read("file.txt"), (platform::Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder / "empty")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "link")));
  // symlink_status does not follow links, so this looks at the target's own name and would notice
  // a file made through the link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "target.txt")));
}

TEST(UnnamedFile, AMissingFolderIsItsOwnError) {
  testing::ScratchFolder folder;
  auto made = open_unnamed_file(folder / "missing", 0644);
  ASSERT_FALSE(made.has_value());
  if (made.error() == std::errc::operation_not_supported) GTEST_SKIP();
  EXPECT_EQ(made.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tarnel::platform
