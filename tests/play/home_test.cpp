// Install folders: their names, the slot names, the current record and the
// choice of the slot to build in.

#include <gtest/gtest.h>

#include <fstream>

#include "play/home.h"
#include "support/scratch_folder.h"
#include "tree/memory_block_store.h"

namespace tarnel::play {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Makes the parent folders too, so a test can lay a file in a slot that has no subfolders yet.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(InstallFolder, NamesEachPartSafely) {
  EXPECT_EQ(folder_name("acme"), "acme");
  EXPECT_EQ(folder_name("___1__8443"), "___1__8443");
  std::string odd = folder_name("Acme");
  EXPECT_TRUE(odd.starts_with("acme~")) << odd;
  // Five characters for "acme~" and twelve that tell apart names which become equal in small
  // letters, as "Acme" and "ACME" do. A file system that ignores case would otherwise give both
  // the same folder.
  EXPECT_EQ(odd.size(), 5u + 12u);
  EXPECT_NE(folder_name("Acme"), folder_name("ACME"));
}

TEST(InstallFolder, TellsSlotNamesFromOthers) {
  for (std::string_view name : {"3", "3.files", "+3.use", "3.shared"}) EXPECT_EQ(slot_number_of(name), 3u) << name;
  // 4294967296 is 2^32, one more than a slot number can hold, and 0 is no slot number either.
  for (std::string_view name : {"0", "3.tmp", "3.files.old", "current", "next", "lock", "kept", "4294967296", ""}) {
    EXPECT_FALSE(slot_number_of(name)) << name;
  }
  EXPECT_EQ(slot_number_of("4294967295"), 4294967295u);
}

// A new scratch folder for each test, with an install folder in it that does not exist until
// something makes it. `home` is built from `scratch`, so `scratch` has to be declared first.
class Slots : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  Home home{scratch / "install"};
  tree::MemoryBlockStore nodes;
  KeptReport kept;
};

TEST_F(Slots, ReadsADamagedCurrentAsDamagedAndANewerOneAsAnError) {
  fs::create_directories(home.folder());
  auto none = home.read_current();
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*none));
  const std::string good_hash(64, 'a');
  const std::string target = R"("target":{"prefix":"","launch":"run","args":[]})";
  // Text that is not JSON, a record without most of its fields, and a record with its fields in
  // place but slot 0.
  for (const std::string& text : std::vector<std::string>{"not json", R"({"format":1,"slot":1})",
                           R"({"format":1,"slot":0,"commit":")" + good_hash + R"(","tree":")" + good_hash +
                               R"(","files":")" + good_hash + R"(","run":true,)" + target + "}"}) {
    write(home.folder() / "current", text);
    auto read = home.read_current();
    ASSERT_TRUE(read);
    EXPECT_TRUE(std::holds_alternative<Damaged>(*read)) << text;
  }
  // A later format is an error and not Damaged, so it cannot be mistaken for a broken record that
  // may be built over.
  write(home.folder() / "current", R"({"format":2})");
  auto newer = home.read_current();
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().message(), "This game was put here by a newer Tarnel than this one.");

  Current record{{"", "run", {}}, {}, {}, {}, 4, true};
  record.tree.bytes[0] = 1;
  ASSERT_TRUE(home.write_current(record));
  auto back = home.read_current();
  ASSERT_TRUE(back);
  ASSERT_TRUE(std::holds_alternative<Current>(*back));
  EXPECT_EQ(std::get<Current>(*back), record);
}

TEST_F(Slots, AfterTheLargestNumberComesOneAgain) {
  // Numbers wrap past the largest 32-bit value to 1, because 0 names no slot.
  EXPECT_EQ(following_slot(4294967295u), 1u);
  fs::create_directories(home.slot(4294967295u));
  write(home.slot_file(4294967295u, ".files"), "x");
  auto n = home.next_slot(std::nullopt, true, nodes, kept);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1u) << "a damaged current starts past the largest slot";
  EXPECT_TRUE(fs::is_directory(home.slot(1)));
  // The choice is also written down, so that a later run can take the same slot up again.
  EXPECT_EQ(home.read_next(std::nullopt), 1u);
}

TEST_F(Slots, TakesAHalfBuiltSlotUpAgainAndSkipsTheCurrentOne) {
  fs::create_directories(home.slot(5));
  write(home.slot(5) / "made.bin", "half");
  write(home.folder() / "next", "{\"format\":1,\"slot\":5}\n");
  auto again = home.next_slot(std::nullopt, false, nodes, kept);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 5u);
  EXPECT_TRUE(fs::exists(home.slot(5) / "made.bin"));

  // Without the note of a slot under way, and with 5 in use, the choice is 1 and not 6.
  fs::remove(home.folder() / "next");
  auto beside = home.next_slot(5u, false, nodes, kept);
  ASSERT_TRUE(beside);
  EXPECT_EQ(*beside, 1u);
}

TEST_F(Slots, RetiringKeepsThePlayersFiles) {
  fs::create_directories(home.slot(4));
  write(home.slot(4) / "saves/a.txt", "mine");
  write(home.slot(4) / ".DS_Store", "x");
  // The slot has no file list beside it, so what is found there counts as the player's. The
  // .DS_Store file is left out of the count.
  EXPECT_FALSE(home.retire(4, std::nullopt, nodes, kept));
  EXPECT_FALSE(fs::exists(home.slot(4)));
  EXPECT_EQ(kept.count, 1u);
  EXPECT_TRUE(fs::exists(home.folder() / "kept/4/saves/a.txt"));

  fs::create_directories(home.slot(4));
  write(home.slot(4) / "saves/a.txt", "mine again");
  EXPECT_FALSE(home.retire(4, std::nullopt, nodes, kept));
  // kept/4 is taken by the first retiring, so the second gets a name of its own and neither save
  // is overwritten. The count in `kept` adds up over both calls.
  EXPECT_TRUE(fs::exists(home.folder() / "kept/4-2/saves/a.txt"));
  EXPECT_EQ(kept.count, 2u);
}

}  // namespace
}  // namespace tarnel::play
