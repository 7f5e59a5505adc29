#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_data.h"
#include "temp/temp.h"

namespace tarnel::platform {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = temp::TempDir::create("tarnel-test-io-");
    ASSERT_TRUE(made.has_value());
    dir_.emplace(std::move(*made));
  }
  fs::path at(const char* name) const { return dir_->path() / name; }
  std::optional<temp::TempDir> dir_;
};

TEST_F(FileIo, ReadsWholeFilesAndTails) {
  std::string text(200000, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::ofstream(at("f"), std::ios::binary) << text;
  EXPECT_EQ(read_file(at("f")), text);
  EXPECT_EQ(read_file_tail(at("f"), 1000), text.substr(text.size() - 1000));
  EXPECT_EQ(read_file_tail(at("f"), 300000), text);
  EXPECT_EQ(read_file(at("missing")).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file(dir_->path()).error(), std::errc::is_a_directory);
}

TEST_F(FileIo, WriteReplacingNeverOverwritesAFileWithTheTemporaryName) {
  fs::path target = at("pin.txt");
  // The next temporary name, taken by someone else's file.
  std::string used = sibling_temp_name(target).extension().string();
  std::uint64_t counter = std::stoull(used.substr(used.find('-') + 1));
  fs::path next = target;
  next.replace_extension(std::to_string(::getpid()) + "-" + std::to_string(counter + 1));
  std::ofstream(next) << "someone else's";

  ASSERT_TRUE(write_replacing(target, "v1\n").has_value());
  EXPECT_EQ(testing::read_file_text(target), "v1\n");
  EXPECT_EQ(testing::read_file_text(next), "someone else's");
}

TEST_F(FileIo, WriteReplacingIntoAMissingFolderFailsCleanly) {
  auto written = write_replacing(at("no-folder") / "f", "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tarnel::platform
