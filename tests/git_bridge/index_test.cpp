// Git's index as the gutter writes it, read back by git: modes, ids, flags
// and status fields as git shows them, the padding after every path, and a
// path too long for the flags' length field.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git_bridge/index.h"
#include "git_bridge/layout.h"
#include "platform/byte_order.h"
#include "support/git_sandbox.h"
#include "support/processes.h"
#include "workspace/journal/journal.h"

namespace tarnel::git_bridge {
namespace {

namespace fs = std::filesystem;
using workspace::journal::Journal;

// Turns lists of CodeFile into index bytes with index_bytes, installs them with write_index in a
// repository under the sandbox, and compares what `git ls-files` prints with text built by hand.
// The fixture's SetUp has to fill layout_ before ls_files may use it. One test gives no journal
// entries and also looks at the raw bytes; the other fills a Journal to see which entries get a
// file's status.
ObjectId id_with(std::uint8_t byte) {
  ObjectId id{};
  id.fill(byte);
  return id;
}

// A path of exactly `length` bytes, in folders of 100 bytes.
std::string long_path(std::size_t length) {
  // A slash goes in at offsets 100, 201, 302 and so on. For 4095 that makes 40 full folders with
  // their slashes (40 * 101 = 4040) and a last name of 55 bytes.
  std::string path;
  while (path.size() < length) {
    if (!path.empty() && path.size() % 101 == 100) path += '/';
    path += 'p';
  }
  return path;
}

class GutterIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed ASSERT here keeps the test body from running, so the body never meets an
    // empty layout_.
    if (!tarnel::testing::has_tool("git")) GTEST_SKIP() << "git is not installed";
    folder_ = sandbox_ / "game";
    fs::create_directories(folder_);
    auto made = Layout::create(folder_ / ".git", false);
    ASSERT_TRUE(made) << made.error();
    layout_.emplace(std::move(*made));
    ASSERT_TRUE(layout_->write_file("HEAD", "ref: refs/heads/main\n"));
  }

  std::string ls_files(const std::string& bytes) {
    // An error and a plain false both fail the test, but ls-files still runs, so its output is
    // compared too.
    EXPECT_EQ(write_index(*layout_, bytes).value_or(false), true);
    return sandbox_.sh(folder_, "git ls-files -s --debug");
  }

  tarnel::testing::GitSandbox sandbox_;
  fs::path folder_;
  std::optional<Layout> layout_;
};

TEST_F(GutterIndex, PathLengthsAtTheFlagsLimitAndThePaddingReadBack) {
  // 4095 is 0xFFF, the most the 12-bit length field holds. The longer path stores the same value,
  // so git has to find its end by the NUL.
  const std::string longest = long_path(4095);
  const std::string longer = long_path(4200);
  std::vector<CodeFile> files = {{"ab", kModeFile, id_with(1), {}},
                                 {"abc", kModeExecutable, id_with(2), {}},
                                 {longest, kModeFile, id_with(3), {}},
                                 {longer, kModeFile, id_with(4), {}},
                                 {"zz", kModeFile, id_with(5), {}}};
  // Index entries go in byte order of their paths. The 4095-byte path is a prefix of the 4200-byte
  // one and so comes before it.
  std::ranges::sort(files, {}, &CodeFile::path);
  const std::string bytes = index_bytes(folder_, files, {});

  const std::string listed = ls_files(bytes);
  std::string expected;
  for (const CodeFile& file : files) {
    expected += (file.mode == kModeExecutable ? "100755 " : "100644 ") + hex_of(file.blob) + " 0\t" + file.path +
                "\n  ctime: 0:0\n  mtime: 0:0\n  dev: 0\tino: 0\n  uid: 0\tgid: 0\n  size: 0\tflags: 0\n";
  }
  EXPECT_EQ(listed, expected);

  // "ab" is first: 62 + 2 bytes already a multiple of 8, so 8 NULs follow.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  EXPECT_EQ(platform::be::load32(data + 8), files.size());
  // After the 12-byte header, an entry has 40 bytes of status and 20 of id, then two of flags:
  // here just the path length, 2.
  EXPECT_EQ(bytes.substr(12 + 60, 2), std::string("\x00\x02", 2));
  EXPECT_EQ(bytes.substr(12 + 64, 8), std::string(8, '\0'));
  // The first entry takes 62 + 2 + 8 = 72 bytes, so the second path starts at 12 + 72 + 62 = 146.
  // Any other padding would move it.
  EXPECT_EQ(bytes.substr(12 + 72 + 62, 3), "abc");
  for (const std::string& path : {longest, longer}) {
    const std::size_t at = bytes.find(path);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.substr(at - 2, 2), "\x0f\xff") << path.size();
  }
}

TEST_F(GutterIndex, AFileTheJournalVouchesForCarriesItsStatusAndOthersZeros) {
  sandbox_.write(folder_, "kept.lua", "return 1\n");
  sandbox_.write(folder_, "edited.lua", "return 2\n");
  struct stat info {};
  ASSERT_EQ(::lstat((folder_ / "kept.lua").c_str(), &info), 0);
  cas::FileSpec spec;
  spec.size = 9;
  Journal journal(folder_, cas::Hash32{});
  // With the clock a minute ahead, files written just now look a minute old to the journal.
  journal.set_clock([] { return workspace::journal::wall_clock_ns() + 60'000'000'000; });
  const auto kept = platform::status_no_follow(folder_ / "kept.lua").value();
  const auto edited = platform::status_no_follow(folder_ / "edited.lua").value();
  ASSERT_TRUE(journal.record("kept.lua", spec, workspace::journal::Stamp::of(kept)));
  // The recorded size is 10 while the file has 9 bytes, so this stamp does not match the disk and
  // the entry must show zeros.
  workspace::journal::Stamp stale = workspace::journal::Stamp::of(edited);
  stale.size += 1;
  ASSERT_TRUE(journal.record("edited.lua", spec, stale));
  cas::FileSpec other = spec;
  other.size = 10;

  const std::vector<CodeFile> files = {{"edited.lua", kModeFile, id_with(1), spec},
                                       {"kept.lua", kModeFile, id_with(2), spec},
                                       {"other.lua", kModeFile, id_with(3), other}};
  const std::string listed = ls_files(index_bytes(folder_, files, journal.files()));
  // The index keeps dev and ino in 32 bits, so the expected values are cut to that width too.
  const std::string kept_fields =
      "  ctime: " + std::to_string(info.st_ctim.tv_sec) + ":" + std::to_string(info.st_ctim.tv_nsec) +
      "\n  mtime: " + std::to_string(info.st_mtim.tv_sec) + ":" + std::to_string(info.st_mtim.tv_nsec) +
      "\n  dev: " + std::to_string(static_cast<std::uint32_t>(info.st_dev)) +
      "\tino: " + std::to_string(static_cast<std::uint32_t>(info.st_ino)) + "\n  uid: " + std::to_string(info.st_uid) +
      "\tgid: " + std::to_string(info.st_gid) + "\n  size: 9\tflags: 0\n";
  const std::string zeros = "\n  ctime: 0:0\n  mtime: 0:0\n  dev: 0\tino: 0\n  uid: 0\tgid: 0\n  size: 0\tflags: 0\n";
  EXPECT_EQ(listed, "100644 " + hex_of(id_with(1)) + " 0\tedited.lua" + zeros + "100644 " + hex_of(id_with(2)) +
                        " 0\tkept.lua\n" + kept_fields + "100644 " + hex_of(id_with(3)) + " 0\tother.lua" + zeros);
}

}  // namespace
}  // namespace tarnel::git_bridge
