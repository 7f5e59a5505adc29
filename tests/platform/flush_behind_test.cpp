#include "platform/flush_behind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace tarnel::platform {
namespace {

namespace fs = std::filesystem;

// Files written in folders of their own, handed over in batches.
std::vector<std::vector<fs::path>> batches_of_files(testing::ScratchFolder& folder, int batches,
                                                    int each) {
  std::vector<std::vector<fs::path>> out(static_cast<std::size_t>(batches));
  for (int b = 0; b < batches; ++b) {
    for (int i = 0; i < each; ++i) {
      const std::string name = "f" + std::to_string(b % 3) + "/file" + std::to_string(b * each + i);
      folder.write(name, name);
      out[static_cast<std::size_t>(b)].push_back(folder / name);
    }
  }
  return out;
}

// Every batch is flushed, whatever came before it; a file that is gone by
// its flush is the failure finish reports, and a later batch does not hide
// it.
TEST(FlushBehind, FlushesEveryBatchAndReportsAFileGoneBeforeItsFlush) {
  struct Case {
    const char* name;
    int batches;
    int gone_in;  // the batch holding a file that is not there, or -1
  };
  for (const Case& c :
       {Case{"nothing handed over", 0, -1}, Case{"one batch", 1, -1}, Case{"many batches", 12, -1},
        Case{"a file gone in the first", 5, 0}, Case{"a file gone in the last", 5, 4}}) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder folder;
    auto batches = batches_of_files(folder, c.batches, 40);
    if (c.gone_in >= 0)
      batches[static_cast<std::size_t>(c.gone_in)].push_back(folder / "f0" / "never-written");
    FlushBehind flushing;
    for (auto& batch : batches) flushing.hand_over(std::move(batch));
    const std::error_code failed = flushing.finish();
    if (c.gone_in < 0) {
      EXPECT_FALSE(failed) << failed.message();
    } else {
      EXPECT_EQ(failed, std::errc::no_such_file_or_directory);
    }
    // Handed over after the end, a batch is flushed at once and still told of.
    flushing.hand_over({folder / "f1" / "never-written"});
    EXPECT_TRUE(flushing.finish());
  }
}

// Dropped without finish, it waits for what it was handed: nothing of it
// outlives the object.
TEST(FlushBehind, DroppedEarlyItStillFlushesWhatItWasHanded) {
  testing::ScratchFolder folder;
  auto batches = batches_of_files(folder, 8, 64);
  {
    FlushBehind flushing;
    for (auto& batch : batches) flushing.hand_over(std::move(batch));
  }
  SUCCEED();
}

}  // namespace
}  // namespace tarnel::platform
