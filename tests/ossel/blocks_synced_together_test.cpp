/*
 * Puts blocks into a real folder on disk and checks when their files appear and what a flush
 * reports. By default a block's file exists as soon as put returns, and sync then flushes the
 * files together. With Writes::Held blocks stay in memory until take_held hands them over and
 * write_taken writes them, or until sync does both, and get must find them at every stage.
 * Failures are staged by changing the folder behind the writer's back.
 */
#include "ossel/blocks_synced_together.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ossel/content.h"
#include "ossel/hosted_folder.h"
#include "tree/prolly_node.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so no test sees another's blocks. The writers are
// locals of the test bodies and are gone before the hosted folder they work on.
class BlocksSynced : public ::testing::Test {
 protected:
  fs::path blocks_folder() { return hosted_.handle().store().blocks().folder(); }

  // Temporary files left anywhere in the blocks folder.
  std::size_t temp_files() {
    std::size_t count = 0;
    // The walk is recursive because block files lie in subfolders of the blocks folder. Each
    // comparison adds 0 or 1.
    for (const auto& entry : fs::recursive_directory_iterator(blocks_folder()))
      count += entry.path().extension() == ".tmp";
    return count;
  }

  testing::HostedFolder hosted_;
};

TEST_F(BlocksSynced, AVersionOfManyBlocksReadsBackWhole) {
  // The test is about flushed writes, so it stops here if the store does not sync.
  ASSERT_TRUE(hosted_.handle().store().syncs());
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 3000; ++i)
    texts["assets/group" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt"] =
        "file " + std::to_string(i) + "\n";
  // The 3000 files fall into 30 groups of 100, so the tree needs many blocks, and listing the
  // files has to read them back.
  const cas::Hash32 root = hosted_.lay(texts);
  auto files = content::files_under(hosted_.handle(), root);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->size(), texts.size());
  EXPECT_EQ(temp_files(), 0u);
}

// A block whose file went before the flush is not on disk: the flush says so.
TEST_F(BlocksSynced, ABlockGoneBeforeTheFlushFailsIt) {
  BlocksSyncedTogether blocks(hosted_.handle());
  // A made-up id that is not the hash of the bytes: put files a block under the id it is given.
  const cas::Hash32 id = *cas::Hash32::from_hex(std::string(64, 'a'));
  const std::string bytes = "not a node";
  const tree::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(blocks.put(id, view));
  // Proves that put wrote the file, so the removal below really takes something away.
  ASSERT_TRUE(fs::exists(hosted_.handle().store().blocks().path_of(id)));
  fs::remove(hosted_.handle().store().blocks().path_of(id));
  EXPECT_FALSE(blocks.sync());

  // A new writer, so the failed flush above has no part in this one. Its put has to write the
  // missing file again.
  BlocksSyncedTogether again(hosted_.handle());
  ASSERT_TRUE(again.put(id, view));
  ASSERT_TRUE(again.put(id, view)) << "a block put twice is flushed once";
  EXPECT_TRUE(again.sync());
  // A successful sync empties the list of files to flush, so calling it again does no harm.
  EXPECT_TRUE(again.sync()) << "nothing left to flush";
}

// The view borrows the text's memory, so the string must outlive each use of it.
tree::ByteView view_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const tree::SharedBytes& bytes) {
  return {bytes->begin(), bytes->end()};
}

// The id a block of these bytes has, as a node of a version's tree.
cas::Hash32 id_of(const std::string& bytes) {
  return tree::kTreeLayout.node_id(view_of(bytes));
}

// Held blocks are read from memory until written, whoever asks while the
// writing waits, and written whole: the files the writing gives are the
// blocks' own, each once, and the blocks folder.
TEST_F(BlocksSynced, HeldBlocksAreReadUntilWrittenAndWrittenWhole) {
  BlocksSyncedTogether blocks(hosted_.handle(), BlocksSyncedTogether::Writes::Held);
  // Reading through this store goes around the writer's memory, which tells apart what is on disk
  // from what is only held.
  tree::FsBlockStore& folder = hosted_.handle().store().blocks();
  std::map<cas::Hash32, std::string> put;
  for (int i = 0; i < 40; ++i) {
    const std::string bytes = "block " + std::to_string(i);
    const cas::Hash32 id = id_of(bytes);
    put[id] = bytes;
    ASSERT_TRUE(blocks.put(id, view_of(bytes)));
    ASSERT_TRUE(blocks.put(id, view_of(bytes))) << "a block put twice is written once";
  }
  // An ASSERT inside a lambda leaves only the lambda, so the test goes on after a failed read. The
  // trace says at which stage it failed.
  auto read_back = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const auto& [id, bytes] : put) {
      auto got = blocks.get(id);
      // Two checks: the first is that reading did not fail, the second that a block was found.
      ASSERT_TRUE(got && *got);
      EXPECT_EQ(text_of(**got), bytes);
      EXPECT_TRUE(*blocks.has(id));
    }
  };
  read_back("held");
  EXPECT_FALSE(fs::exists(folder.path_of(put.begin()->first)));

  auto taken = blocks.take_held();
  ASSERT_TRUE(taken);
  // 80 puts of 40 different blocks must give 40, which is what shows that repeats are dropped.
  EXPECT_EQ(taken->size(), put.size());
  read_back("taken, not yet written");
  EXPECT_FALSE(fs::exists(folder.path_of(put.begin()->first)));

  auto files = blocks.write_taken(*taken);
  ASSERT_TRUE(files) << files.error();
  std::vector<fs::path> expected;
  for (const auto& [id, bytes] : put) expected.push_back(folder.path_of(id));
  // The blocks' files come back in path order with the blocks folder last, so the folder is added
  // only after sorting.
  std::ranges::sort(expected);
  expected.push_back(folder.folder());
  EXPECT_EQ(*files, expected);
  for (const auto& [id, bytes] : put) {
    auto on_disk = folder.get(id);
    ASSERT_TRUE(on_disk && *on_disk);
    EXPECT_EQ(text_of(**on_disk), bytes);
  }
  read_back("written");
  EXPECT_EQ(temp_files(), 0u);
  auto nothing = blocks.take_held();
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

// A block whose folder cannot be made fails the writing; what was taken is
// still read from memory, and sync fails on it the same way.
TEST_F(BlocksSynced, AHeldBlockThatCannotBeWrittenFailsItsWriting) {
  const std::string bytes = "a block";
  const cas::Hash32 id = id_of(bytes);
  // A plain file in place of the block's parent folder makes creating that folder fail whatever
  // rights the user running the test has.
  const fs::path fan_out = hosted_.handle().store().blocks().path_of(id).parent_path();
  fs::remove_all(fan_out);
  { std::ofstream(fan_out) << "a file where the folder goes"; }

  BlocksSyncedTogether blocks(hosted_.handle(), BlocksSyncedTogether::Writes::Held);
  ASSERT_TRUE(blocks.put(id, view_of(bytes)));
  auto taken = blocks.take_held();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(blocks.write_taken(*taken));
  // A failed write must not lose the block: the writer still answers from memory though nothing
  // reached the disk.
  auto got = blocks.get(id);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(text_of(**got), bytes);

  BlocksSyncedTogether syncing(hosted_.handle(), BlocksSyncedTogether::Writes::Held);
  ASSERT_TRUE(syncing.put(id, view_of(bytes)));
  EXPECT_FALSE(syncing.sync());
  // With the obstacle gone the same put and sync succeed, so the failure came from the folder and
  // not from the block.
  fs::remove(fan_out);
  BlocksSyncedTogether again(hosted_.handle(), BlocksSyncedTogether::Writes::Held);
  ASSERT_TRUE(again.put(id, view_of(bytes)));
  EXPECT_TRUE(again.sync());
  EXPECT_TRUE(fs::exists(hosted_.handle().store().blocks().path_of(id)));
}

}  // namespace
}  // namespace tarnel::ossel
