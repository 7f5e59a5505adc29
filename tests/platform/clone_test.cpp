/*
 * Covers three ways to duplicate a file. clone_regular_file shares blocks or fails, clone_file
 * falls back to copying and returns true when it copied and false when it cloned, and clone_into
 * shares blocks into a descriptor the caller opened. Scratch folders serve for the copying path
 * and the refusals, while the tests that need real sharing ask for a reflink volume and check the
 * extents there.
 */
#include "platform/clone.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/bytes.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "support/mounted_volume.h"
#include "support/sample_data.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::platform {
namespace {

namespace fs = std::filesystem;

mode_t permissions(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Counts one level only, so a subfolder is one entry; the default-made iterator is the end of the
// listing.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// The scratch folders live on a file system that cannot clone (ext4 or tmpfs
// here), so every clone there falls back to a copy.
TEST(CloneFile, WithoutClonesCopiesIndependentlyWithTheSourcesBits) {
  testing::ScratchFolder folder;
  // The 17 extra bytes keep the length, 3145745, off any round piece size, so a copy also has to
  // get a short last piece right.
  auto data = testing::sample_bytes(testing::SampleKind::Mixed, 3 * 1048576 + 17);
  folder.write("a.bin", data);
  ::chmod((folder / "a.bin").c_str(), 0640);

  // This call has no fallback, so it tells whether the file system clones. If it does, clone_file
  // would return false below and the copying path could not be tested.
  auto only_clone = clone_regular_file(folder / "a.bin", folder / "b.bin");
  if (only_clone) GTEST_SKIP() << "this scratch folder's file system clones";
  // Besides being litter, a leftover here would make the next call fail, since an existing
  // destination is refused.
  EXPECT_FALSE(fs::exists(folder / "b.bin")) << "a failed clone leaves what it created";

  auto copied = clone_file(folder / "a.bin", folder / "b.bin");
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_TRUE(*copied);
  EXPECT_EQ(folder.read("b.bin"), data);
  EXPECT_EQ(permissions(folder / "b.bin"), 0640u);

  // Changing the source afterwards shows that the two files do not share later writes.
  folder.write("a.bin", "changed");
  EXPECT_EQ(folder.read("b.bin"), data);
}

TEST(CloneFile, AnEmptySourceCopiesToAnEmptyFile) {
  testing::ScratchFolder folder;
  folder.write("empty", "");
  // There is no byte to write, yet the destination still has to be created.
  auto copied = clone_file(folder / "empty", folder / "copy");
  ASSERT_TRUE(copied.has_value());
  EXPECT_TRUE(fs::is_regular_file(folder / "copy"));
  EXPECT_EQ(fs::file_size(folder / "copy"), 0u);
}

// Files of /proc say they are empty and give the kernel's copy nothing; the
// copy reads them to their end all the same.
TEST(CloneFile, AFileWhoseSizeSaysNothingOfItsBytesIsCopiedWhole) {
  testing::ScratchFolder folder;
  // The command line of the running process stays the same between this read and the copy, so the
  // two can be compared.
  const platform::Bytes expected = testing::read_file_bytes("/proc/self/cmdline");
  ASSERT_FALSE(expected.empty());
  auto copied = clone_file("/proc/self/cmdline", folder / "cmdline");
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_TRUE(*copied);
  EXPECT_EQ(folder.read("cmdline"), expected);
}

TEST(CloneFile, AnExistingDestinationIsLeftAloneWithoutACopy) {
  testing::ScratchFolder folder;
  folder.write("a", "new");
  folder.write("b", "old");
  auto cloned = clone_regular_file(folder / "a", folder / "b");
  ASSERT_FALSE(cloned.has_value());
  EXPECT_EQ(cloned.error(), std::errc::file_exists);
  // An existing destination must not be taken for a file system that cannot clone: falling back to
  // a copy here would overwrite it.
  auto copied = clone_file(folder / "a", folder / "b");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error(), std::errc::file_exists);
  EXPECT_EQ(folder.read("b"), (platform::Bytes{'o', 'l', 'd'}));
}

TEST(CloneFile, OnlyFilesAreClonedAndCopied) {
  testing::ScratchFolder folder;
  folder.make_folder("dir");
  auto cloned = clone_regular_file(folder / "dir", folder / "x");
  ASSERT_FALSE(cloned.has_value());
  EXPECT_EQ(cloned.error().message(), "only a file can be cloned");
  // The error has a message of its own and still compares equal to the standard condition, so
  // callers can test for it without reading the text.
  EXPECT_EQ(cloned.error(), std::errc::invalid_argument);

  auto copied = clone_file(folder / "dir", folder / "x");
  ASSERT_FALSE(copied.has_value());
  // The wording differs from the clone's, so clone_file does not simply pass that refusal on.
  EXPECT_EQ(copied.error().message(), "only a file can be copied");
  EXPECT_EQ(copied.error(), std::errc::invalid_argument);
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(CloneFile, ALinkIsNotClonedButTheFileItNamesIsCopied) {
  testing::ScratchFolder folder;
  folder.write("real", "content");
  // The link's text is relative and is resolved from the folder the link lies in, not from the
  // working directory.
  fs::create_symlink("real", folder / "link");
  auto cloned = clone_regular_file(folder / "link", folder / "x");
  ASSERT_FALSE(cloned.has_value());
  EXPECT_EQ(cloned.error().message(), "only a file can be cloned");

  // The same link that the clone refused is followed here, and the result is a regular file
  // holding the target's bytes.
  auto copied = clone_file(folder / "link", folder / "x");
  ASSERT_TRUE(copied.has_value());
  EXPECT_TRUE(*copied);
  EXPECT_FALSE(fs::is_symlink(folder / "x"));
  EXPECT_EQ(folder.read("x"), folder.read("real"));
}

TEST(CloneFile, APathWithANulByteIsRefusedBeforeTheCall) {
  testing::ScratchFolder folder;
  folder.write("a", "x");
  // The explicit length keeps the NUL inside the name. Passed on as a C string, the path would end
  // there and a file called "b" would appear, which the entry count below would show.
  auto cloned = clone_regular_file(folder / "a", folder / std::string("b\0c", 3));
  ASSERT_FALSE(cloned.has_value());
  EXPECT_EQ(cloned.error(), std::errc::invalid_argument);
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(CloneFileOnXfs, ClonesShareBlocksAndCrossingVolumesCopies) {
  TARNEL_REQUIRE_REFLINK_VOLUME(volume);
  auto data = testing::sample_bytes(testing::SampleKind::Random, 2 * 1048576);
  testing::ScratchFolder elsewhere;
  elsewhere.write("src", data);
  // Brings the data onto the volume from outside; only the calls after it check whether blocks are
  // shared or copied.
  ASSERT_TRUE(clone_file(elsewhere / "src", volume->path() / "a").has_value());
  ::chmod((volume->path() / "a").c_str(), 0444);

  // The source is read-only by now, and the clone has to end up with the same 0444 even though it
  // is a newly written file.
  auto cloned = clone_file(volume->path() / "a", volume->path() / "b");
  ASSERT_TRUE(cloned.has_value()) << cloned.error().message();
  EXPECT_FALSE(*cloned);
  EXPECT_EQ(testing::read_file_bytes(volume->path() / "b"), data);
  EXPECT_EQ(permissions(volume->path() / "b"), 0444u);
  EXPECT_TRUE(testing::extents_are_shared(volume->path() / "b"));

  // Blocks cannot be shared between two file systems, so this has to copy and return true.
  auto across = clone_file(volume->path() / "a", elsewhere / "back");
  ASSERT_TRUE(across.has_value());
  EXPECT_TRUE(*across);
  EXPECT_EQ(elsewhere.read("back"), data);
}

// Into a file the caller opened: only the bytes are shared, the file's own
// permissions stay; a volume that cannot clone gives its error and writes
// nothing.
TEST(CloneInto, SharesBlocksOnXfsAndWritesNothingWhereItCannot) {
  // The 5 extra bytes make the file end inside a block, so the clone must keep the exact length as
  // well.
  auto data = testing::sample_bytes(testing::SampleKind::Random, 1048576 + 5);
  testing::ScratchFolder elsewhere;
  elsewhere.write("src", data);
  {
    UniqueFd into(open_retrying(elsewhere / "into", O_RDWR | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(into.valid());
    // Either outcome is accepted, since the scratch folder may or may not be able to clone; only
    // after a failure must the file still be empty.
    if (!clone_into(elsewhere / "src", into.get())) {
      EXPECT_EQ(fs::file_size(elsewhere / "into"), 0u);
    }
  }
  fs::create_symlink(elsewhere / "src", elsewhere / "link");
  UniqueFd through(open_retrying(elsewhere / "through", O_RDWR | O_CREAT | O_EXCL, 0600));
  EXPECT_FALSE(clone_into(elsewhere / "link", through.get())) << "a link is not followed";

  TARNEL_REQUIRE_REFLINK_VOLUME(volume);
  ASSERT_TRUE(clone_file(elsewhere / "src", volume->path() / "a").has_value());
  ::chmod((volume->path() / "a").c_str(), 0444);
  {
    // The mode is chosen to differ from the source's 0444, so the check below can tell whose
    // permissions the file ended up with.
    UniqueFd into(open_retrying(volume->path() / "b", O_RDWR | O_CREAT | O_EXCL, 0640));
    ASSERT_TRUE(into.valid());
    auto cloned = clone_into(volume->path() / "a", into.get());
    ASSERT_TRUE(cloned.has_value()) << cloned.error().message();
  }
  EXPECT_EQ(testing::read_file_bytes(volume->path() / "b"), data);
  EXPECT_EQ(permissions(volume->path() / "b"), 0640u);
  EXPECT_TRUE(testing::extents_are_shared(volume->path() / "b"));
}

}  // namespace
}  // namespace tarnel::platform
