/*
 * Checks the record of ids and file specs kept for one game folder: its exact text, what decoding
 * refuses, how two records merge and how the file is named. Needs::write puts a record in the
 * store's roots folder under the name Needs::id_of gives the game folder, and Needs::read finds it
 * again by that name. The decoding cases need no disk: record_with builds a text with one member
 * changed, and decode_text hands it to Needs::decode.
 */
#include "workspace/keep/needs.h"

#include <gtest/gtest.h>

#include "cas/blake3.h"
#include "platform/bytes.h"
#include "support/scratch_folder.h"

namespace tarnel::workspace::keep {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::ScratchFolder;

// Ids differ only in their first byte, so they sort by the argument: id_of(3) comes before
// id_of(9).
cas::Hash32 id_of(std::uint8_t first) {
  cas::Hash32 id;
  id.bytes[0] = first;
  id.bytes[31] = 0xEE;
  return id;
}

cas::FileSpec spec_of(std::uint8_t first, bool with_recipe = false) {
  cas::FileSpec spec;
  spec.id = id_of(first);
  spec.size = 1234;
  spec.mapped = true;
  if (with_recipe) spec.recipe = id_of(0x99);
  return spec;
}

std::optional<Needs> decode_text(const std::string& text) {
  return Needs::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A record's text with one member's value replaced, or removed when the
// replacement is empty.
std::string record_with(const std::string& key, const std::string& value) {
  std::vector<std::pair<std::string, std::string>> members = {
      {"format", "1"},
      {"folder", "\"/home/me/game\""},
      {"game", "\"tolva.example/team/game\""},
      {"written", "1700000000"},
      {"commits", "[\"" + id_of(2).to_hex() + "\"]"},
      {"under", "[]"},
      {"held", "[]"},
      {"held_files", "[\"" + hex(spec_of(5).to_bytes()) + "\"]"},
      {"stood", "[]"},
  };
  // Values are raw JSON, so a caller adds the quotes itself: 1 is a number, "1" a text. An empty
  // key matches no member and gives the whole record.
  std::string text = "{";
  for (auto& [k, v] : members) {
    if (k == key) v = value;
    if (v.empty()) continue;
    // Any text beyond the opening brace means a member is already there. With format removed,
    // folder comes first and gets no comma.
    if (text.size() > 1) text += ",";
    text += "\"" + k + "\":" + v;
  }
  return text + "}";
}

TEST(Needs, WritesSortedListsWithTabsAndOneLineFeed) {
  ScratchFolder folder;
  folder.make_folder("game");
  Needs needs;
  needs.folder = (folder / "game").string();
  needs.game = "tolva.example/team/game";
  // Written as 3, 9: this list is sorted and loses its repeat. held_files below keeps the order
  // given, 7 before 4, although 4 would sort first.
  needs.commits = {id_of(9), id_of(3), id_of(9)};
  needs.held_files = {spec_of(7, true), spec_of(4)};
  needs.written = 1700000000;
  ASSERT_TRUE(needs.write(folder / "cas", folder / "game").has_value());

  const fs::path file = folder / "cas" / "roots" / Needs::id_of(folder / "game");
  const std::string text = tarnel::testing::read_file_text(file);
  // One tab for each level, an empty list on one line, a line feed at the end. The folder goes in
  // without escapes, so the scratch path must hold no character that JSON escapes.
  const std::string expected =
      "{\n\t\"format\": 1,\n\t\"folder\": \"" + needs.folder +
      "\",\n\t\"game\": \"tolva.example/team/game\",\n\t\"written\": 1700000000,\n"
      "\t\"commits\": [\n\t\t\"" +
      id_of(3).to_hex() + "\",\n\t\t\"" + id_of(9).to_hex() +
      "\"\n\t],\n\t\"under\": [],\n\t\"held\": [],\n\t\"held_files\": [\n\t\t\"" +
      hex(spec_of(7, true).to_bytes()) + "\",\n\t\t\"" + hex(spec_of(4).to_bytes()) +
      "\"\n\t],\n\t\"stood\": []\n}\n";
  EXPECT_EQ(text, expected);

  auto read = Needs::read(folder / "cas", folder / "game");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->commits, (std::vector<cas::Hash32>{id_of(3), id_of(9)}));
  EXPECT_EQ(read->held_files, needs.held_files);
  EXPECT_EQ(read->written, needs.written);
}

TEST(Needs, TheNameIsTheHashOfTheResolvedPath) {
  ScratchFolder folder;
  folder.make_folder("real/game");
  fs::create_directory_symlink(folder / "real", folder / "link");
  EXPECT_EQ(Needs::id_of(folder / "link" / "game"), Needs::id_of(folder / "real" / "game"));
  // The scratch folder may itself lie behind a link, so the expected hash needs the canonical
  // path. The name is the first 32 of the hash's 64 hex digits, which is 16 of its 32 bytes.
  const std::string resolved = fs::canonical(folder / "real" / "game").string();
  auto hash = cas::blake3::domain_hash(
      kRootsContext,
      std::span(reinterpret_cast<const std::uint8_t*>(resolved.data()), resolved.size()));
  EXPECT_EQ(Needs::id_of(folder / "link" / "game"), hash.to_hex().substr(0, 32));
  EXPECT_EQ(Needs::id_of("/no/such/folder").size(), 32u);
}

TEST(Needs, ReadingRefusesMalformedRecordsAndFillsOptionalMembers) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  const std::string upper = [] {
    std::string h = hex(spec_of(5).to_bytes());
    for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h;
  }();
  // game and written may be left out. format must be the integer 1, so 2, 1.0 and a quoted 1 are
  // refused. The 0 added to the upper-case hex makes its number of digits odd, so they no longer
  // pair into bytes.
  const Case cases[] = {
      {"whole", record_with("", ""), true},
      {"format 2", record_with("format", "2"), false},
      {"format missing", record_with("format", ""), false},
      {"format as text", record_with("format", "\"1\""), false},
      {"format 1.0", record_with("format", "1.0"), false},
      {"held missing", record_with("held", ""), false},
      {"stood missing", record_with("stood", ""), false},
      {"held_files missing", record_with("held_files", ""), false},
      {"folder missing", record_with("folder", ""), false},
      {"folder a number", record_with("folder", "3"), false},
      {"a short id", record_with("commits", "[\"abcd\"]"), false},
      {"an id not text", record_with("under", "[1]"), false},
      {"upper-case file", record_with("held_files", "[\"" + upper + "\"]"), true},
      {"file of 155 digits", record_with("held_files", "[\"" + upper + "0\"]"), false},
      {"file of odd form", record_with("held_files", "[\"" + std::string(92, '0') + "\"]"), false},
      {"game missing", record_with("game", ""), true},
      {"written missing", record_with("written", ""), true},
      {"written negative", record_with("written", "-5"), true},
      {"not json", "{\"format\": 1", false},
      {"not utf-8", "\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.text).has_value(), c.reads) << c.name;

  auto bare = decode_text(record_with("written", ""));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->written, 0u);
  auto no_game = decode_text(record_with("game", ""));
  ASSERT_TRUE(no_game.has_value());
  EXPECT_EQ(no_game->game, "");
  // A negative time is not refused but reads as 0, the same as a missing one.
  EXPECT_EQ(decode_text(record_with("written", "-5"))->written, 0u);
  EXPECT_EQ(decode_text(record_with("held_files", "[\"" + upper + "\"]"))->held_files,
            std::vector<cas::FileSpec>{spec_of(5)});
}

TEST(Needs, AMissingOrOversizedFileReadsAsNoRecord) {
  ScratchFolder folder;
  EXPECT_FALSE(Needs::read(folder / "cas", folder / "game").has_value());
  folder.make_folder("cas/roots");
  const fs::path file = folder / "cas" / "roots" / Needs::id_of(folder / "game");
  // The text names /home/me/game, not the folder asked for, and is still read: the lookup goes by
  // the file's name and does not compare the folder inside.
  folder.write(fs::relative(file, folder.path()), record_with("", ""));
  EXPECT_TRUE(Needs::read(folder / "cas", folder / "game").has_value());
  fs::resize_file(file, kMaxRecordLen + 1);
  EXPECT_FALSE(Needs::read(folder / "cas", folder / "game").has_value());
}

TEST(Needs, MergingKeepsEverythingOfBoth) {
  Needs stored;
  stored.folder = "/old";
  stored.game = "old/game";
  stored.written = 100;
  stored.commits = {id_of(5), id_of(1)};
  stored.stood = {id_of(8)};
  stored.held_files = {spec_of(9), spec_of(2, true)};
  Needs made;
  made.folder = "/new";
  made.game = "new/game";
  made.written = 50;
  made.commits = {id_of(3), id_of(5)};
  made.held = {id_of(4)};
  // spec_of(9) is in both records and stays once; spec_of(2) differs from the stored one by its
  // recipe, so both stay.
  made.held_files = {spec_of(2), spec_of(9)};

  Needs merged = Needs::with(stored, made);
  // folder and game come from the second record, but written stays at 100 from the first, the
  // higher of 100 and 50.
  EXPECT_EQ(merged.folder, "/new");
  EXPECT_EQ(merged.game, "new/game");
  EXPECT_EQ(merged.written, 100u);
  EXPECT_EQ(merged.commits, (std::vector<cas::Hash32>{id_of(1), id_of(3), id_of(5)}));
  EXPECT_EQ(merged.held, std::vector<cas::Hash32>{id_of(4)});
  EXPECT_EQ(merged.stood, std::vector<cas::Hash32>{id_of(8)});
  // Byte forms start with the mode and size, which are equal here, so the
  // ids order them; the form with a recipe follows the same form without.
  EXPECT_EQ(merged.held_files,
            (std::vector<cas::FileSpec>{spec_of(2), spec_of(2, true), spec_of(9)}));
}

TEST(Needs, HexAndUnhex) {
  const std::uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(hex(bytes), "00ab7f");
  EXPECT_EQ(unhex("00AB7f"), (platform::Bytes{0x00, 0xAB, 0x7F}));
  EXPECT_EQ(unhex(""), platform::Bytes{});
  EXPECT_FALSE(unhex("abc").has_value());
  EXPECT_FALSE(unhex("zz").has_value());
  // 154 digits, or 77 bytes, are accepted and the next even length is refused, so the limit lies
  // there.
  EXPECT_TRUE(unhex(std::string(154, 'a')).has_value());
  EXPECT_FALSE(unhex(std::string(156, 'a')).has_value());
  EXPECT_GT(now_secs(), 1700000000u);
}

}  // namespace
}  // namespace tarnel::workspace::keep
