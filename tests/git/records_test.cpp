/*
 * Checks how git's NUL-separated output becomes values: split_nul cuts raw bytes into records, and
 * read_unmerged and read_status_entries turn such records into stages by path and into status
 * entries. The inputs are literals and no git is run, so malformed records can be tried beside
 * real ones. The tests share no state.
 */
#include "git/records.h"

#include <gtest/gtest.h>

#include "support/git_print.h"

namespace tarnel::git {
namespace {

using std::string_literals::operator""s;

TEST(SplitNul, DropsEmptyPieces) {
  // The s suffix keeps the NULs inside the literal; as a plain literal the text would end at the
  // first one, after "a".
  EXPECT_EQ(split_nul("a\0\0b\0"s), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split_nul(""), std::vector<std::string>{});
  EXPECT_EQ(split_nul("\0"s), std::vector<std::string>{});
  // A last piece without a closing NUL still counts.
  EXPECT_EQ(split_nul("no end"), std::vector<std::string>{"no end"});
}

TEST(ReadUnmerged, StagesOfOnePathGatherInOneEntry) {
  const std::string id = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
  Unmerged unmerged = read_unmerged({
      "100644 " + id + " 1\tboth.txt",
      "100644 " + id + " 2\tboth.txt",
      "100644 " + id + " 3\tboth.txt",
      "100644 " + id + " 1\tgone here.txt",
      "100644 " + id + " 3\tgone here.txt",
      "100644 " + id + " +2\tplus\tand tab.txt",
      "100644 " + id + " 9\thigh.txt",
      "100644 " + id + " 2 extra\tafter blank.txt",
      // Skipped: no tab, one blank, an empty stage, a stage that is no number.
      "100644 " + id + " 1 no tab",
      "100644 1\tone blank.txt",
      "100644 " + id + " \tempty stage.txt",
      "100644 " + id + " x\tword stage.txt",
      "100644 " + id + " 256\ttoo large.txt",
  });
  // Paths stand in the order they were first seen, not sorted: "after blank.txt" comes last.
  ASSERT_EQ(unmerged.files(), (std::vector<std::string>{"both.txt", "gone here.txt",
                                                         "plus\tand tab.txt", "high.txt",
                                                         "after blank.txt"}));
  Stages both = *unmerged.get("both.txt");
  EXPECT_TRUE(both.has(1) && both.has(2) && both.has(3));
  // Stage n sets bit n, so stages 1, 2 and 3 give 2 + 4 + 8 = 14, and bit 0 stays clear.
  EXPECT_EQ(both.bits, 0b1110);
  EXPECT_EQ(unmerged.get("gone here.txt")->bits, 0b1010);
  EXPECT_EQ(unmerged.get("plus\tand tab.txt")->bits, 0b0100);
  // A stage above 7 adds no bit: the path is listed with no stages.
  EXPECT_EQ(unmerged.get("high.txt")->bits, 0);
  EXPECT_EQ(unmerged.get("after blank.txt")->bits, 0b0100);
  EXPECT_EQ(unmerged.get("Both.txt"), std::nullopt);
  EXPECT_EQ(unmerged.iter().front().first, "both.txt");
}

TEST(ReadStatusEntries, CodesPathsRenamesAndShortRecords) {
  struct Case {
    std::vector<std::string> records;
    std::vector<StatusEntry> entries;
  };
  // The code is the first two bytes and the path starts at byte 3. In "aéz" the é fills bytes 1
  // and 2, so the code takes it whole and the path is "z"; in "abéz" byte 3 is the middle of é, so
  // the path is empty.
  const Case cases[] = {
      {{"?? new file.txt"}, {{"??", "new file.txt", true}}},
      {{" M a\tb\nc.txt", "A  \"quoted\""}, {{" M", "a\tb\nc.txt", false}, {"A ", "\"quoted\"", false}}},
      // The record after a rename or copy names the old path and is dropped.
      {{"R  new.txt", "old.txt", " D x"}, {{"R ", "new.txt", false}, {" D", "x", false}}},
      {{"C  copy.txt", "orig.txt"}, {{"C ", "copy.txt", false}}},
      {{"R  last.txt"}, {{"R ", "last.txt", false}}},
      {{"UU"}, {{"UU", "", false}}},
      {{"M"}, {{"M", "", false}}},
      {{"?? "}, {{"??", "", true}}},
      {{" M \u00e9t\u00e9.png"}, {{" M", "\u00e9t\u00e9.png", false}}},
      // Fields are never cut inside a character.
      {{"\u00e9x"}, {{"\u00e9", "", false}}},
      {{"a\u00e9z"}, {{"a\u00e9z", "z", false}}},
      {{"ab\u00e9z"}, {{"ab", "", false}}},
      {{"abc\xA9z"}, {{"ab", "", false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_status_entries(c.records), c.entries) << c.records[0];
}

}  // namespace
}  // namespace tarnel::git
