// FsBlockStore with sync on promises that a block is on disk when put
// returns, also when the block was there already.

#include <gtest/gtest.h>

#include "support/scratch_folder.h"
#include "support/sync_spy.h"
#include "tree/fs_block_store.h"

namespace tarnel::tree {
namespace {

TEST(FsBlockStoreSync, KeepingABlockThatIsThereFlushesItWhenSyncIsOn) {
  testing::ScratchFolder folder;
  auto unsynced = FsBlockStore::open(folder / "blocks", false);
  auto synced = FsBlockStore::open(folder / "blocks", true);
  ASSERT_TRUE(unsynced && synced);
  cas::Hash32 id;
  id.bytes[0] = 0x5a;
  const Bytes block = {1, 2, 3, 4};
  auto& spy = testing::SyncSpy::instance();

  spy.clear();
  ASSERT_TRUE(unsynced->put(id, block).has_value());
  EXPECT_TRUE(spy.synced().empty());

  ASSERT_TRUE(synced->put(id, block).has_value());
  EXPECT_TRUE(spy.was_synced(synced->path_of(id)));
  EXPECT_TRUE(spy.was_synced(synced->path_of(id).parent_path()));
}

}  // namespace
}  // namespace tarnel::tree
