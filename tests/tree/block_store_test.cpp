/*
 * Checks the two block stores, one in memory and one in a folder, through the same put, get and
 * has. A missing block is a normal answer, an empty optional, while damage and failed file
 * operations come back as errors. The folder tests reach behind the store: they plant files with
 * write_file and count what is left with files_under. That way they see repairs, size limits and
 * leftover temporary files, which the store's own answers would not show.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tree/fs_block_store.h"
#include "tree/memory_block_store.h"
#include "tree/prolly_test_helpers.h"
#include "support/scratch_folder.h"

namespace tarnel::tree {
namespace {

namespace fs = std::filesystem;
using testing::b;

// The first byte decides the fan-out folder in the file store. These ids are not hashes of the
// blocks stored under them, so the tests rely on the stores not comparing the two.
cas::Hash32 id_of(std::uint8_t first, std::uint8_t last = 0) {
  cas::Hash32 id;
  id.bytes[0] = first;
  id.bytes[31] = last;
  return id;
}


// Folders are passed over, so empty fan-out folders don't count. The paths are relative to the
// folder, so they can be compared without its location.
std::vector<fs::path> files_under(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder));
  }
  return files;
}

// Writes around the store, making the fan-out folder itself, so that a test can leave a block
// there that is damaged or too large.
void write_file(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(MemoryBlockStore, KeepsTheFirstBytesOfAnId) {
  MemoryBlockStore store;
  EXPECT_EQ(store.get(id_of(1)).value(), std::nullopt);
  EXPECT_FALSE(store.has(id_of(1)).value());
  ASSERT_TRUE(store.put(id_of(1), b("first")).has_value());
  // The second put reports success but changes nothing: an id stands for one content, so a block
  // already there is taken as the same.
  ASSERT_TRUE(store.put(id_of(1), b("second")).has_value());
  EXPECT_TRUE(store.has(id_of(1)).value());
  // The first star opens the optional, the second follows the pointer it holds to the bytes.
  EXPECT_EQ(**store.get(id_of(1)).value(), b("first"));
  EXPECT_EQ(store.size(), 1u);
}

TEST(FsBlockStore, FansOutByTheFirstTwoHexDigits) {
  tarnel::testing::ScratchFolder temp;
  auto store = FsBlockStore::open(temp.path() / "a" / "b", true);
  ASSERT_TRUE(store.has_value());
  EXPECT_TRUE(fs::is_directory(temp.path() / "a" / "b"));
  const cas::Hash32 id = id_of(0xAB, 0x0F);
  const std::string hex = id.to_hex();
  // The id starts with byte AB, so its file lies in folder "ab" under the other 62 of its 64
  // digits.
  EXPECT_EQ(store->path_of(id), temp.path() / "a" / "b" / "ab" / hex.substr(2));
  EXPECT_EQ(hex.substr(2).size(), 62u);

  EXPECT_EQ(store->get(id).value(), std::nullopt);
  EXPECT_FALSE(store->has(id).value());
  ASSERT_TRUE(store->put(id, b("block")).has_value());
  EXPECT_TRUE(store->has(id).value());
  EXPECT_EQ(**store->get(id).value(), b("block"));
  EXPECT_EQ(files_under(store->folder()), std::vector<fs::path>{fs::path("ab") / hex.substr(2)});
}

TEST(FsBlockStore, WritesNothingWhenTheSameBytesAreThere) {
  tarnel::testing::ScratchFolder temp;
  auto store = *FsBlockStore::without_sync(temp.path());
  const cas::Hash32 id = id_of(7);
  ASSERT_TRUE(store.put(id, b("same")).has_value());
  struct stat before, after;
  ASSERT_EQ(::stat(store.path_of(id).c_str(), &before), 0);
  ASSERT_TRUE(store.put(id, b("same")).has_value());
  ASSERT_EQ(::stat(store.path_of(id).c_str(), &after), 0);
  // Writing by rename would put a new file with another inode number in place. The same number
  // shows that the file was left alone.
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced by a rename

  // A damaged file of the same length, or of another length, is replaced.
  write_file(store.path_of(id), b("SAME"));
  ASSERT_TRUE(store.put(id, b("same")).has_value());
  EXPECT_EQ(**store.get(id).value(), b("same"));
  write_file(store.path_of(id), b("sa"));
  ASSERT_TRUE(store.put(id, b("same")).has_value());
  EXPECT_EQ(**store.get(id).value(), b("same"));
  EXPECT_EQ(files_under(temp.path()).size(), 1u);
}

TEST(FsBlockStore, ReadsBlocksUpToOneMebibyte) {
  tarnel::testing::ScratchFolder temp;
  auto store = *FsBlockStore::without_sync(temp.path());
  // The limit from both sides: a file of exactly the greatest length is read, and one byte more is
  // reported as damaged. Reading does not remove the file.
  write_file(store.path_of(id_of(1)), Bytes(kMaxStoredBlockLen, 0x5A));
  write_file(store.path_of(id_of(2)), Bytes(kMaxStoredBlockLen + 1, 0x5A));
  EXPECT_EQ((*store.get(id_of(1)).value())->size(), kMaxStoredBlockLen);
  EXPECT_EQ(store.get(id_of(2)).error(), TreeError::corrupt("a stored block is larger than any block can be"));
  EXPECT_EQ(store.get(id_of(2)).error().to_string(), "Damaged data: a stored block is larger than any block can be.");
  EXPECT_EQ(fs::file_size(store.path_of(id_of(2))), kMaxStoredBlockLen + 1);  // left as it is
}

TEST(FsBlockStore, FailuresAreIoErrorsAndLeaveNoTemporaryFile) {
  tarnel::testing::ScratchFolder temp;
  auto store = *FsBlockStore::open(temp.path(), true);
  const cas::Hash32 id = id_of(9);
  // A folder where the block file should be: reading and replacing it fail.
  fs::create_directories(store.path_of(id) / "inside");
  EXPECT_EQ(store.get(id).error().kind, TreeErrorKind::Io);
  auto put = store.put(id, b("bytes"));
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().kind, TreeErrorKind::Io);
  EXPECT_TRUE(files_under(temp.path()).empty());

  // A fan-out "folder" that is a file.
  write_file(store.path_of(id_of(0x33)).parent_path(), b("x"));
  EXPECT_EQ(store.put(id_of(0x33), b("bytes")).error().kind, TreeErrorKind::Io);

  // A store folder that cannot be made.
  write_file(temp.path() / "plain", b("x"));
  EXPECT_EQ(FsBlockStore::open(temp.path() / "plain" / "blocks", true).error().kind, TreeErrorKind::Io);
}

TEST(FsBlockStore, ConcurrentWritersOfOneBlockLeaveOneWholeFile) {
  tarnel::testing::ScratchFolder temp;
  auto store = *FsBlockStore::without_sync(temp.path());
  // Four threads put the same block five times each, 20 puts in all. The block is large so that a
  // write in place could be caught half done. One file at the end means that no temporary file was
  // left.
  const Bytes block(200000, 0x42);
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      for (int round = 0; round < 5; ++round) EXPECT_TRUE(store.put(id_of(4), block).has_value());
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(**store.get(id_of(4)).value(), block);
  EXPECT_EQ(files_under(temp.path()).size(), 1u);
}

}  // namespace
}  // namespace tarnel::tree
