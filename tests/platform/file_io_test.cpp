/*
 * Checks reading whole files, tails and limited prefixes, and how write_replacing behaves when its
 * temporary name is taken or the folder is missing. Contents are mostly a repeating alphabet, so
 * bytes taken from a wrong offset would usually differ. Every test gets a temporary folder of its
 * own from the fixture.
 */
#include "platform/atomic_file.h"
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/bytes.h"
#include "platform/unique_fd.h"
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
  // Optional because TempDir comes from a create call that can fail; it is filled in SetUp, so
  // at() may be used only after that.
  std::optional<temp::TempDir> dir_;
};

TEST_F(FileIo, ReadsWholeFilesAndTails) {
  std::string text(200000, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::ofstream(at("f"), std::ios::binary) << text;
  EXPECT_EQ(read_file(at("f")), text);
  EXPECT_EQ(read_file_tail(at("f"), 1000), text.substr(text.size() - 1000));
  // Asking for more than the file holds gives the whole file, not an error.
  EXPECT_EQ(read_file_tail(at("f"), 300000), text);
  EXPECT_EQ(read_file(at("missing")).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file(dir_->path()).error(), std::errc::is_a_directory);
}

// Sizes around the read piece and the room a regular file is given at
// once, and limits below, at and above the file's length.
TEST_F(FileIo, ReadUpToGivesTheFileOrItsFirstLimitBytes) {
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 200000u}) {
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    std::ofstream(at("f"), std::ios::binary | std::ios::trunc) << text;
    // For size 65536 the limits are 0, 32768, 65536, 65537 and 165536.
    for (std::size_t limit : {std::size_t{0}, size / 2, size, size + 1, size + 100000}) {
      // Opened anew for each limit, because reading moves the descriptor's offset.
      UniqueFd fd(::open(at("f").c_str(), O_RDONLY));
      ASSERT_TRUE(fd.valid());
      Bytes out;
      ASSERT_FALSE(read_up_to(fd.get(), limit, out));
      // substr cuts its count to the text's length, so one expression fits limits below and above
      // the size.
      EXPECT_EQ(std::string(out.begin(), out.end()), text.substr(0, limit))
          << "size " << size << ", limit " << limit;
    }
  }
}

TEST_F(FileIo, ReadUpToReadsAPipeToItsEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]);
  {
    // The inner block closes the write end. While it stayed open, the reader would wait for more
    // and never see the end.
    UniqueFd write_end(ends[1]);
    const std::string text(5000, 'p');
    ASSERT_EQ(::write(write_end.get(), text.data(), text.size()), 5000);
  }
  Bytes out;
  ASSERT_FALSE(read_up_to(read_end.get(), 1 << 20, out));
  EXPECT_EQ(out.size(), 5000u);
}

TEST_F(FileIo, WriteReplacingNeverOverwritesAFileWithTheTemporaryName) {
  fs::path target = at("pin.txt");
  // The next temporary name, taken by someone else's file.
  std::string used = temp_name_by_extension(target).extension().string();
  // The extension ends in a dash and a counter, so with process 812 and ".812-4" the next name is
  // "pin.812-5". This holds only if nothing else asks the namer for a name in between.
  std::uint64_t counter = std::stoull(used.substr(used.find('-') + 1));
  fs::path next = target;
  next.replace_extension(std::to_string(::getpid()) + "-" + std::to_string(counter + 1));
  std::ofstream(next) << "someone else's";

  // The taken name must make the write choose another one, leaving both files with their own
  // contents.
  ASSERT_TRUE(write_replacing(target, "v1\n", temp_name_by_extension).has_value());
  EXPECT_EQ(testing::read_file_text(target), "v1\n");
  EXPECT_EQ(testing::read_file_text(next), "someone else's");
}

TEST_F(FileIo, WriteReplacingIntoAMissingFolderFailsCleanly) {
  auto written = write_replacing(at("no-folder") / "f", "x", temp_name_by_extension);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tarnel::platform
