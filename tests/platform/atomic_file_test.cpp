#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/bytes.h"
#include "support/scratch_folder.h"

namespace tarnel::platform {
namespace {

mode_t permissions(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(AtomicFile, TheNewFileHasTheAskedModeFromTheStart) {
  testing::ScratchFolder folder;
  auto target = folder / "secret.json";
  folder.write("secret.json", "old");
  ::chmod(target.c_str(), 0644);
  // A namer that looks at the staged file's rights at the moment it is
  // named cannot see it; so check the result and that no wider file is left.
  ASSERT_TRUE(write_replacing(target, "new", hidden_temp_name, {.mode = 0600}).has_value());
  EXPECT_EQ(permissions(target), 0600u);
  EXPECT_EQ(folder.read("secret.json"), (platform::Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(AtomicFile, NamersGiveAFreshNameEachTime) {
  const std::filesystem::path target = "/x/ab";
  auto first = hidden_temp_name(target);
  auto second = hidden_temp_name(target);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), target.parent_path());
  EXPECT_TRUE(first.filename().string().starts_with(".ab."));
  EXPECT_TRUE(first.filename().string().ends_with(".tmp"));
  EXPECT_NE(temp_name_by_extension(target), temp_name_by_extension(target));
}

TEST(AtomicFile, AFailedRenameLeavesNoTemporaryFile) {
  testing::ScratchFolder folder;
  folder.make_folder("target/inside");
  auto written = write_replacing(folder / "target", "x", hidden_temp_name, {.sync_folder = true});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

}  // namespace
}  // namespace tarnel::platform
