#include "ossel/blocks_synced_together.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ossel/content.h"
#include "ossel/hosted_folder.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;

class BlocksSynced : public ::testing::Test {
 protected:
  fs::path blocks_folder() { return hosted_.handle().store().blocks().folder(); }

  // Temporary files left anywhere in the blocks folder.
  std::size_t temp_files() {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(blocks_folder()))
      count += entry.path().extension() == ".tmp";
    return count;
  }

  testing::HostedFolder hosted_;
};

TEST_F(BlocksSynced, AVersionOfManyBlocksReadsBackWhole) {
  ASSERT_TRUE(hosted_.handle().store().syncs());
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 3000; ++i)
    texts["assets/group" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt"] =
        "file " + std::to_string(i) + "\n";
  const cas::Hash32 root = hosted_.lay(texts);
  auto files = content::files_under(hosted_.handle(), root);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->size(), texts.size());
  EXPECT_EQ(temp_files(), 0u);
}

// A block whose file went before the flush is not on disk: the flush says so.
TEST_F(BlocksSynced, ABlockGoneBeforeTheFlushFailsIt) {
  BlocksSyncedTogether blocks(hosted_.handle());
  const cas::Hash32 id = *cas::Hash32::from_hex(std::string(64, 'a'));
  const std::string bytes = "not a node";
  const tree::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(blocks.put(id, view));
  ASSERT_TRUE(fs::exists(hosted_.handle().store().blocks().path_of(id)));
  fs::remove(hosted_.handle().store().blocks().path_of(id));
  EXPECT_FALSE(blocks.sync());

  BlocksSyncedTogether again(hosted_.handle());
  ASSERT_TRUE(again.put(id, view));
  ASSERT_TRUE(again.put(id, view)) << "a block put twice is flushed once";
  EXPECT_TRUE(again.sync());
  EXPECT_TRUE(again.sync()) << "nothing left to flush";
}

}  // namespace
}  // namespace tarnel::ossel
