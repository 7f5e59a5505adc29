/*
 * Exercises two stores that keep blocks in a folder and ask a fetch function for what the folder
 * lacks. The fixture builds its tree only in the fake server's memory, so a block reaches the
 * folder only by being fetched. The tests then switch the server off, make it forge replies or
 * overwrite block files, and judge the store by the fetch count, the files left behind and the
 * errors a tree lookup returns.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tree/checked_node_store.h"
#include "tree/fetching_block_store.h"
#include "tree/memory_block_store.h"
#include "tree/prolly_tree.h"
#include "tree/prolly_test_helpers.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::tree {
namespace {

namespace fs = std::filesystem;
using testing::b;


// Opening the stream cuts off any earlier content, and the temporary stream is closed at the end
// of the statement, so the new bytes are in place before the next read.
void write_file(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A server that holds a tree in memory and counts the fetches it answers.
struct FakeServer {
  MemoryBlockStore blocks;
  int fetches = 0;
  bool up = true;
  // While set, it answers every request, whatever id was asked for.
  std::optional<FetchedBlock> forged;  // sent in place of the real block when set

  // The returned function holds a pointer to this server, so the server must outlive the stores
  // using it, and a later change to up or forged reaches stores that are already open. No value
  // means the fetch failed, while an empty list means the server answered but has no such block.
  BlockFetch fetch() {
    return [this](const cas::Hash32& id) -> std::optional<std::vector<FetchedBlock>> {
      // Counted before the checks below, so failed attempts count too.
      ++fetches;
      if (!up) return std::nullopt;
      if (forged) return std::vector<FetchedBlock>{*forged};
      auto block = blocks.get(id);
      if (!*block) return std::vector<FetchedBlock>{};
      return std::vector<FetchedBlock>{{id, ***block}};
    };
  }
};

class FetchingStores : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<Entry> entries;
    // The numbers run from 10000 to 12999, all five digits, so the keys sort as text in the order
    // they are added.
    for (int i = 0; i < 3000; ++i) entries.push_back({b("file/" + std::to_string(10000 + i)), b("v")});
    root = *ProllyTree(server.blocks, kTreeLayout).build(entries);
  }

  FakeServer server;
  cas::Hash32 root;
  tarnel::testing::ScratchFolder temp;
};

TEST_F(FetchingStores, HostedStoreFetchesWhatItLacksOnce) {
  FetchingBlockStore store(*FsBlockStore::open(temp.path(), true), server.fetch());
  ProllyTree tree(store, kTreeLayout);
  EXPECT_EQ(tree.get(root, b("file/11234")).value(), b("v"));
  // How many blocks a lookup needs depends on the tree's shape, so the test only asks for at least
  // one here and for no further fetch on the repeated lookup.
  const int first = server.fetches;
  EXPECT_GT(first, 0);
  EXPECT_TRUE(fs::exists(FsBlockStore::without_sync(temp.path())->path_of(root)));
  EXPECT_EQ(tree.get(root, b("file/11234")).value(), b("v"));
  EXPECT_EQ(server.fetches, first);
}

TEST_F(FetchingStores, HostedStoreDropsFailedFetchesAndForgedBlocks) {
  FetchingBlockStore store(*FsBlockStore::open(temp.path(), false), server.fetch());
  ProllyTree tree(store, kTreeLayout);
  server.up = false;
  EXPECT_EQ(tree.get(root, b("x")).error(), TreeError::missing(root));
  server.up = true;
  // The reply claims the root's id but carries other bytes. It must be reported as not sent,
  // unlike the failed fetch above, and must not be kept.
  server.forged = FetchedBlock{root, b("not the node")};
  EXPECT_EQ(tree.get(root, b("x")).error(), TreeError::not_sent(root));
  EXPECT_FALSE(store.has(root).value());
  server.forged.reset();
  // Neither earlier failure sticks: once the server answers properly, the same store finds the
  // node.
  EXPECT_TRUE(tree.get(root, b("x")).has_value());

  // An empty fetch function stands for having no server, and a block that is not there then reads
  // as absent, not as an error. The separate folder keeps the root fetched above out of reach.
  FetchingBlockStore offline(*FsBlockStore::open(temp.path() / "other", false), BlockFetch());
  EXPECT_EQ(offline.get(root).value(), std::nullopt);
}

// An unsynced write cut short by a power cut leaves a block file holding
// other bytes; reading it must fetch the block again and write over it,
// or every read of that tree fails for good.
TEST_F(FetchingStores, HostedStoreFetchesAgainOverABlockFileWithOtherBytes) {
  FetchingBlockStore store(*FsBlockStore::open(temp.path(), false), server.fetch());
  ProllyTree tree(store, kTreeLayout);
  ASSERT_EQ(tree.count(root), 3000u);
  const fs::path root_file = FsBlockStore::without_sync(temp.path())->path_of(root);
  const int fetched = server.fetches;

  write_file(root_file, Bytes(100, 0));
  EXPECT_EQ(tree.count(root), 3000u);
  // One damaged file costs exactly one new fetch, since count gets by with the root node alone.
  EXPECT_EQ(server.fetches, fetched + 1);
  EXPECT_TRUE(names_a_node(root, tarnel::testing::read_file_bytes(root_file)));

  server.up = false;
  write_file(root_file, b("torn"));
  // With no replacement to be had, the torn bytes must not be passed on: the root counts as
  // missing, and a store without a server says the same below.
  EXPECT_EQ(tree.count(root).error(), TreeError::missing(root));
  FetchingBlockStore without_server(*FsBlockStore::open(temp.path(), false), BlockFetch());
  EXPECT_EQ(without_server.get(root).value(), std::nullopt);
}

TEST_F(FetchingStores, DistributionStoreDeletesDamagedFilesAndFetchesAgain) {
  auto store = *CheckedNodeStore::open(temp.path(), server.fetch());
  ProllyTree tree(store, kTreeLayout);
  ASSERT_EQ(tree.count(root), 3000u);
  EXPECT_EQ(server.fetches, 1);
  const fs::path root_file = store.path_of(root);
  EXPECT_EQ(root_file.parent_path().filename(), root.to_hex().substr(0, 2));

  write_file(root_file, b("damaged"));
  EXPECT_EQ(tree.count(root), 3000u);
  EXPECT_EQ(server.fetches, 2);

  server.up = false;
  write_file(root_file, b("damaged"));
  // The damaged file goes even though no replacement can be fetched.
  EXPECT_EQ(store.get(root).value(), std::nullopt);
  EXPECT_FALSE(fs::exists(root_file));
  // One byte more than a node may have: an oversized file is treated like a damaged one.
  write_file(root_file, Bytes(kMaxNodeLen + 1, 0));
  EXPECT_EQ(store.get(root).value(), std::nullopt);
  EXPECT_FALSE(fs::exists(root_file));
  EXPECT_EQ(tree.count(root).error(), TreeError::missing(root));

  // Unreadable (a folder where the file should be): nothing, never an error.
  fs::create_directories(root_file / "x");
  EXPECT_EQ(store.get(root).value(), std::nullopt);
}

TEST_F(FetchingStores, DistributionStoreWithoutAServerReadsItsFolder) {
  auto server_copy = *CheckedNodeStore::open(temp.path(), server.fetch());
  // This lookup brings in only the nodes on the way to the first key, which is all the offline
  // store will have.
  ASSERT_TRUE(ProllyTree(server_copy, kTreeLayout).get(root, b("file/10000")).has_value());
  auto offline = *CheckedNodeStore::open(temp.path(), BlockFetch());
  EXPECT_EQ(ProllyTree(offline, kTreeLayout).get(root, b("file/10000")).value(), b("v"));
  // The last key sits in a leaf that was never fetched. Only the kind is compared, because the
  // missing id is that leaf's or an inner node's, not the root's.
  EXPECT_EQ(ProllyTree(offline, kTreeLayout).get(root, b("file/12999")).error().kind, TreeErrorKind::Missing);
}

}  // namespace
}  // namespace tarnel::tree
