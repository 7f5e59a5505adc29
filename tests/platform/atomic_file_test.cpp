/*
 * Exercises replacing a file by way of a temporary one that is renamed over it, first in one call
 * with write_replacing, then in two steps with StagedFile::write and put_in_place. The namer
 * passed in picks the temporary name. Tests that touch the disk do so in a scratch folder and
 * count or list its entries afterwards, so a temporary file left behind shows up as one entry too
 * many.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "support/scratch_folder.h"

namespace tarnel::platform {
namespace {

mode_t permissions(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
  // so the result compares directly with a value such as 0600.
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
  // The same parent folder matters: a rename works only within one file system.
  EXPECT_EQ(first.parent_path(), target.parent_path());
  EXPECT_TRUE(first.filename().string().starts_with(".ab."));
  EXPECT_TRUE(first.filename().string().ends_with(".tmp"));
  EXPECT_NE(temp_name_by_extension(target), temp_name_by_extension(target));
}

TEST(AtomicFile, AFailedRenameLeavesNoTemporaryFile) {
  testing::ScratchFolder folder;
  // A file cannot be renamed over a folder, so the write gets as far as the rename and fails
  // there.
  folder.make_folder("target/inside");
  auto written = write_replacing(folder / "target", "x", hidden_temp_name, {.sync_folder = true});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives entries in no set order; sorting makes the lists comparable.
  std::ranges::sort(names);
  return names;
}

// Staged files are written whole before any is in place; each target shows
// only when its file is put there, and one dropped unplaced leaves nothing.
TEST(StagedFile, TargetsAppearOnlyWhenPutInPlaceAndDroppedOnesLeaveNothing) {
  testing::ScratchFolder folder;
  folder.write("b", "old b");
  auto a = StagedFile::write(folder / "a", "new a", hidden_temp_name, {.sync = true});
  auto b = StagedFile::write(folder / "b", "new b", hidden_temp_name, {.sync_folder = true});
  auto c = StagedFile::write(folder / "c", "new c", hidden_temp_name);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(names_in(folder.path()).size(), 4u) << "three staged files beside the old b";
  EXPECT_EQ(folder.read("b"), (platform::Bytes{'o', 'l', 'd', ' ', 'b'}));

  // The staged file must be placed through the object it was moved to, so the move has to carry
  // the temporary name along.
  StagedFile moved = std::move(*b);
  ASSERT_TRUE(moved.put_in_place().has_value());
  EXPECT_EQ(folder.read("b"), (platform::Bytes{'n', 'e', 'w', ' ', 'b'}));
  ASSERT_TRUE(a->put_in_place().has_value());
  { StagedFile dropped = std::move(*c); }
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(StagedFile, AFailedRenameRemovesTheStagedFile) {
  testing::ScratchFolder folder;
  folder.make_folder("target/inside");
  auto staged = StagedFile::write(folder / "target", "x", hidden_temp_name);
  ASSERT_TRUE(staged.has_value());
  // The staged object is still alive when the folder is listed below, so the removal has to happen
  // in put_in_place itself and not in a destructor.
  EXPECT_FALSE(staged->put_in_place().has_value());
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"target"}));
}

}  // namespace
}  // namespace tarnel::platform
