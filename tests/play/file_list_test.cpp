// The slot file list: written and read back, and refused whole for any
// damage or rule it breaks.

#include <gtest/gtest.h>

#include "cas/blake3.h"
#include "play/file_list.h"

namespace tarnel::play {
namespace {

// Size, id and stamp are the same for each entry, so lists differ just by path, mode and the
// `differs` flag.
Laid laid(std::string path, std::uint16_t mode = cas::kModePlain, bool differs = false) {
  Laid entry;
  entry.file.path = std::move(path);
  entry.file.spec.mode = mode;
  entry.file.spec.size = 12;
  entry.file.spec.id.bytes[0] = 7;
  entry.stamp = {99, 1234567890123, 12};
  entry.differs = differs;
  return entry;
}

// The bytes of a list with its check made again over a changed body.
platform::Bytes resealed(platform::Bytes bytes) {
  // The last 32 bytes are the old check. They have to go before hashing, since the check covers
  // the body alone.
  bytes.resize(bytes.size() - 32);
  cas::Hash32 check = cas::blake3::domain_hash("tarnel.ossel.play.files.v1", bytes);
  bytes.insert(bytes.end(), check.bytes.begin(), check.bytes.end());
  return bytes;
}

TEST(FileList, ReadsBackWhatWasWrittenAndNothingDamaged) {
  platform::Bytes empty = file_list_bytes({});
  // The 32 bytes of the check and 12 before it, with no entries between.
  EXPECT_EQ(empty.size(), 44u);
  auto none = file_list_from(empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->second.empty());

  std::vector<Laid> list = {laid("a/b.txt"), laid("run", cas::kModeExecutable, true), laid("z", cas::kModeSymlink)};
  platform::Bytes bytes = file_list_bytes(list);
  auto back = file_list_from(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->second, list);
  for (std::size_t i = 0; i < bytes.size(); i += 7) {
    platform::Bytes damaged = bytes;
    // Flipping one bit always changes the byte, so each seventh byte is tried with real damage.
    damaged[i] ^= 0x40;
    EXPECT_FALSE(file_list_from(damaged)) << "byte " << i;
  }
  platform::Bytes longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(file_list_from(longer));
}

TEST(FileList, RefusesListsThatBreakItsRulesEvenWithAGoodCheck) {
  struct Case {
    std::vector<Laid> list;
    const char* why;
  };
  Laid folder = laid("dir");
  folder.file.spec.mode = 040000;
  const Case cases[] = {
      {{laid("b"), laid("a")}, "out of order"},
      {{laid("a"), laid("a")}, "repeated"},
      {{laid("../up")}, "a parent-folder part"},
      {{folder}, "a folder"},
  };
  // The writer does not enforce these rules: it seals the bad list with a matching check, so the
  // refusal has to come from the reader's own rules.
  for (const auto& c : cases) EXPECT_FALSE(file_list_from(file_list_bytes(c.list))) << c.why;

  platform::Bytes flag = file_list_bytes(std::vector<Laid>{laid("a")});
  // The check takes the last 32 bytes, so this is the final byte of the only entry, its flag.
  flag[flag.size() - 33] = 2;
  EXPECT_FALSE(file_list_from(resealed(flag))) << "a flag byte of 2";

  platform::Bytes too_many = file_list_bytes({});
  too_many[8] = 0x01;
  too_many[9] = 0x00;
  // The count is little-endian from byte 8: 0x01, 0x00, 0x10 make 0x100001.
  too_many[10] = 0x10;  // 1048577
  EXPECT_FALSE(file_list_from(resealed(too_many)));
  platform::Bytes extra = file_list_bytes(std::vector<Laid>{laid("a")});
  // The byte goes in ahead of the old check, which resealed() then cuts off and makes again with
  // the extra byte included.
  extra.insert(extra.end() - 32, 0);
  EXPECT_FALSE(file_list_from(resealed(extra))) << "a byte between the last entry and the check";
}

}  // namespace
}  // namespace tarnel::play
