/*
 * Checks that write_file_atomically swaps a finished file in under the target's name, so a reader
 * sees either the old bytes or the new ones, and that neither success nor failure leaves a stray
 * file behind. The tests look at the folder from outside, through open descriptors, permissions
 * and entry counts, and use the SyncSpy to see what was flushed and in which order. The last part
 * takes apart the hidden temporary names that platform::hidden_random_temp_name makes.
 */
#include "workspace/atomic_write.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "support/scratch_folder.h"
#include "support/sync_spy.h"

namespace tarnel::workspace {
namespace {

namespace fs = std::filesystem;

// A directory iterator also yields names that begin with a dot, so a hidden temporary file left
// behind raises the count.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(WriteFileAtomically, WritesEmptyAndReplacesWhileAnOpenReaderKeepsTheOldBytes) {
  testing::ScratchFolder folder;
  ASSERT_TRUE(write_file_atomically(folder / "journal", "", false).has_value());
  EXPECT_TRUE(fs::is_regular_file(folder / "journal"));
  EXPECT_EQ(fs::file_size(folder / "journal"), 0u);

  ASSERT_TRUE(write_file_atomically(folder / "journal", "old bytes", false).has_value());
  // Opened before the replacement, the descriptor stays with the old file; a write in place would
  // change what it reads.
  int reader = ::open((folder / "journal").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(write_file_atomically(folder / "journal", "new", false).has_value());
  // The zeros after the 9 bytes read end the string for the comparison below.
  char seen[16] = {};
  EXPECT_EQ(::read(reader, seen, sizeof seen), 9);
  EXPECT_STREQ(seen, "old bytes");
  ::close(reader);
  EXPECT_EQ(testing::read_file_text(folder / "journal"), "new");
  EXPECT_EQ(entries_in(folder.path()), 1u);
}

TEST(WriteFileAtomically, AMissingFolderFailsAndLeavesNothing) {
  testing::ScratchFolder folder;
  // The missing parent is not created, and the count below shows that nothing was put in the outer
  // folder instead.
  auto written = write_file_atomically(folder / "absent" / "journal", "x", true);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(entries_in(folder.path()), 0u);
}

TEST(WriteFileAtomically, SecretFilesAreNeverWiderThanAsked) {
  testing::ScratchFolder folder;
  // With a mask of 0, a file created too wide, say 0666, would keep those bits and be seen. The
  // mask belongs to the whole process, so it is put back before an assertion can leave the test.
  mode_t old_mask = ::umask(0);
  auto written = write_file_atomically(folder / "tolva.json", "{}", false, 0600);
  ::umask(old_mask);
  ASSERT_TRUE(written.has_value());
  struct stat info {};
  ASSERT_EQ(::stat((folder / "tolva.json").c_str(), &info), 0);
  // 07777 drops the file type from the mode and keeps the permission and special bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(WriteFileAtomically, FlushesTheFileAndItsFolderOnlyWhenAsked) {
  testing::ScratchFolder folder;
  auto& spy = testing::SyncSpy::instance();
  // The spy is one object for the whole process, so records of earlier writes must go first.
  spy.clear();
  ASSERT_TRUE(write_file_atomically(folder / "a", "x", false).has_value());
  EXPECT_TRUE(spy.synced().empty());

  ASSERT_TRUE(write_file_atomically(folder / "b", "x", true).has_value());
  auto synced = spy.synced();
  ASSERT_EQ(synced.size(), 2u);
  // The temporary file is flushed before it gets its real name, and the folder after that, so the
  // new name cannot reach the disk ahead of the bytes. The folder is made canonical because the
  // spy's paths are compared in that form.
  EXPECT_EQ(synced[0].parent_path(), fs::canonical(folder.path()));
  EXPECT_TRUE(synced[0].filename().string().starts_with(".b."));
  EXPECT_EQ(synced[1], fs::canonical(folder.path()));
}

// The parts of ".<name>.<pid>.<counter>.<8 hex>.tmp" after the name.
struct TempParts {
  std::string pid, counter, random;
};

// With target "journal", ".journal.12.3.0a1b2c3d.tmp" loses its 9-byte head and 4-byte ending; the
// middle "12.3.0a1b2c3d" splits into three parts. A name of another shape gives nullopt.
std::optional<TempParts> temp_parts(const std::string& file_name, const std::string& target) {
  const std::string head = "." + target + ".";
  if (!file_name.starts_with(head) || !file_name.ends_with(".tmp")) return std::nullopt;
  std::string middle = file_name.substr(head.size(), file_name.size() - head.size() - 4);
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    std::size_t dot = middle.find('.', at);
    // On the last part dot is npos, so the length is far too large and substr stops at the end of
    // the text.
    parts.push_back(middle.substr(at, dot - at));
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  if (parts.size() != 3 || parts[2].size() != 8) return std::nullopt;
  auto digits = [](const std::string& t, const char* allowed) {
    // The test for empty is needed because find_first_not_of also gives npos for an empty text.
    return !t.empty() && t.find_first_not_of(allowed) == std::string::npos;
  };
  if (!digits(parts[0], "0123456789") || !digits(parts[1], "0123456789") ||
      !digits(parts[2], "0123456789abcdef")) {
    return std::nullopt;
  }
  return TempParts{parts[0], parts[1], parts[2]};
}

TEST(TempNameBeside, HiddenWithProcessCounterAndRandomPart) {
  auto first = platform::hidden_random_temp_name("/x/journal");
  auto second = platform::hidden_random_temp_name("/x/journal");
  EXPECT_EQ(first.parent_path(), fs::path("/x"));
  auto a = temp_parts(first.filename().string(), "journal");
  auto b = temp_parts(second.filename().string(), "journal");
  ASSERT_TRUE(a && b) << first << " " << second;
  EXPECT_EQ(a->pid, std::to_string(::getpid()));
  // Compared as numbers, since as text "10" would sort before "9". The counter has to grow, not to
  // grow by one.
  EXPECT_LT(std::stoull(a->counter), std::stoull(b->counter));

  // A name that is not UTF-8 and a path without a file name both get "file" instead, while valid
  // UTF-8 beyond ASCII is kept.
  EXPECT_TRUE(
      temp_parts(platform::hidden_random_temp_name("/x/a\xFF").filename().string(), "file"));
  EXPECT_TRUE(temp_parts(platform::hidden_random_temp_name("/x/").filename().string(), "file"));
  EXPECT_TRUE(temp_parts(platform::hidden_random_temp_name("caf\xC3\xA9").string(), "caf\xC3\xA9"));
}

}  // namespace
}  // namespace tarnel::workspace
