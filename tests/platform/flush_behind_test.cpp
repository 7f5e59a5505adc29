#include "platform/flush_behind.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <system_error>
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

// Files made by the flushing's own thread: the makings run one at a time in
// the order handed over, mixed with lists of files made beforehand, and
// each one's files are flushed; a making that fails is finish's failure and
// the makings after it still run.
TEST(FlushBehind, MakesFilesInTheOrderHandedOverAndFlushesThem) {
  for (const int failing : {-1, 0, 5, 9}) {
    SCOPED_TRACE(failing);
    testing::ScratchFolder folder;
    std::vector<int> made;  // only the flushing's thread writes it, one making at a time
    {
      FlushBehind flushing;
      for (int batch = 0; batch < 10; ++batch) {
        if (batch % 4 == 3) {
          const std::string name = "ready/file" + std::to_string(batch);
          folder.write(name, name);
          flushing.hand_over(std::vector<fs::path>{folder / name});
          continue;
        }
        flushing.hand_over([&, batch]() -> std::expected<std::vector<fs::path>, std::error_code> {
          made.push_back(batch);
          if (batch == failing)
            return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
          std::vector<fs::path> files;
          for (int i = 0; i < 20; ++i) {
            const std::string name =
                "f" + std::to_string(i % 3) + "/file" + std::to_string(batch * 20 + i);
            folder.write(name, name);
            files.push_back(folder / name);
          }
          return files;
        });
      }
      const std::error_code failed = flushing.finish();
      if (failing < 0) {
        EXPECT_FALSE(failed) << failed.message();
      } else {
        EXPECT_EQ(failed, std::errc::no_space_on_device);
      }
    }
    EXPECT_EQ(made, (std::vector<int>{0, 1, 2, 4, 5, 6, 8, 9}));
    EXPECT_TRUE(fs::exists(folder / "f1" / "file179"));
  }
}

}  // namespace
}  // namespace tarnel::platform
