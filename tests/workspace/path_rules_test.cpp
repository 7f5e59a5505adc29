/*
 * Checks the rules for names and paths in a game, and the reader that takes pieces from a run of
 * bytes. is_reserved judges one name, while safe_path judges a whole path and also refuses one
 * with a reserved name among its parts. Its error quotes the path and becomes an Ordinary
 * TarnelError; a read past the end becomes a Broken one.
 */
#include "workspace/path_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "error/error.h"
#include "workspace/bytes.h"

namespace tarnel::workspace {
namespace {

TEST(IsReserved, NamesOfTheGitAndStateFoldersInEverySpelling) {
  struct Case {
    std::string name;
    bool reserved;
  };
  // Trailing dots and spaces do not count, so ".git. ." is .git again. Short names as Windows
  // makes them are matched in two forms: git or tarnel before ~ and digits, and gi or ta with four
  // hex digits, as in GI1A2F~1. In a new row, a hex escape takes in every hex digit after it, so a
  // letter from a to f there needs a split literal.
  const Case cases[] = {
      {".git", true},
      {".GIT", true},
      {".Git.", true},
      {".git. .", true},
      {".git   ", true},
      {".git\xE2\x80\x8C", true},  // U+200C, which some file systems drop
      {".g\xE2\x80\x8Dit", true},  // U+200D inside the name
      {"\xEF\xBB\xBF.git", true},  // U+FEFF in front
      {".g\xC4\xB0t", true},       // U+0130 folds to i
      {".g\xC4\xB1t", true},       // U+0131 folds to i
      {".tarnel", true},
      {".TARNEL", true},
      {".tarnel.", true},
      {".tarne\xE2\x81\xAFl", true},  // U+206F
      {"GIT~1", true},
      {"git~12", true},
      {"GIT~1.", true},
      {"TARNEL~3", true},
      {"GI1A2F~1", true},
      {"taBEEF~9", true},
      {".gitignore", false},
      {".github", false},
      {".gitkeep", false},
      {"git", false},
      {"tarnel", false},
      {".tarnelx", false},
      {"git~", false},
      {"git~1a", false},
      {"gix~1", false},
      {"tarnelx~1", false},
      {"git~1~2", false},
      {"gi1a2g~1", false},     // g is not a hex digit
      {"gi1a2~1", false},      // five characters before ~
      {".g\xC3\xAFt", false},  // i with diaeresis is another letter
      {"", false},
      {".", false},
      {"..", false},
      {"...", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_reserved(c.name), c.reserved) << '"' << c.name << '"';
  }
}

TEST(SafePath, AcceptsGamePathsAndRefusesEverythingElseWithTheWholeInput) {
  struct Case {
    std::string input;
    bool safe;
  };
  // 4094 + 2 = 4096 bytes, the longest path accepted; its name of 4094 bytes meets no separate
  // limit.
  const std::string longest = std::string(4094, 'a') + "/b";
  // The row with a NUL gives its length, as a plain literal would end at that byte.
  const Case cases[] = {
      {"a", true},
      {"Assets/Player.prefab", true},
      {"a/.gitkeep", true},
      {"a/.github/workflows/x.yml", true},
      {"caf\xC3\xA9/\xE2\x98\x83.txt", true},
      {"a b/c d", true},
      {longest, true},
      {longest + "c", false},  // 4097 bytes
      {"", false},
      {"a/.git/b", false},
      {".tarnel/journal", false},
      {"x/.GIT./y", false},
      {"x/GIT~1/y", false},
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"./a", false},
      {"a/..", false},
      {"a/./b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"a/\xFF", false},
      {"\xC0\xAF", false},  // an overlong "/"
  };
  for (const Case& c : cases) {
    auto checked = safe_path(c.input);
    EXPECT_EQ(checked.has_value(), c.safe) << c.input.substr(0, 40);
    if (checked) {
      EXPECT_EQ(*checked, c.input);
    } else {
      EXPECT_EQ(checked.error().kind, WorkspaceErrorKind::BadPath);
    }
  }
}

TEST(SafePath, TheRefusalQuotesThePathAsItIs) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"a/../b", "\"a/../b\" cannot be the path of a file in a game."},
      {"a/\xFF", "\"a/\xEF\xBF\xBD\" cannot be the path of a file in a game."},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\" cannot be the path of a file in a game."},
      {std::string("\0", 1), "\"\\0\" cannot be the path of a file in a game."},
      {".git\xE2\x80\x8C", "\".git\\u{200c}\" cannot be the path of a file in a game."},
      {"a\xC2\x85/", "\"a\\u{85}/\" cannot be the path of a file in a game."},
  };
  for (const Case& c : cases) {
    auto checked = safe_path(c.input);
    ASSERT_FALSE(checked.has_value()) << c.input;
    EXPECT_EQ(checked.error().to_string(), c.message);
    EXPECT_EQ(TarnelError::from(checked.error()).message(), c.message);
    EXPECT_EQ(TarnelError::from(checked.error()).kind(), ErrorKind::Ordinary);
  }
}

TEST(WorkspaceBytes, TakesPiecesAndRefusesAShortInputWithoutTakingAnything) {
  const std::uint8_t data[] = {1, 2, 3};
  Bytes empty({}, "a journal is cut short");
  // Asking for nothing succeeds even on an empty input.
  auto none = empty.take(0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  Bytes reader(data, "a journal is cut short");
  // Four bytes from three fail and leave all three in place, so the reads of one and two below
  // still find 1, then 2 and 3.
  auto four = reader.array<4>();
  ASSERT_FALSE(four.has_value());
  EXPECT_EQ(four.error().to_string(), "Damaged data: a journal is cut short.");
  EXPECT_EQ(TarnelError::from(four.error()).kind(), ErrorKind::Broken);
  EXPECT_EQ(reader.size(), 3u);

  auto one = reader.array<1>();
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ((*one)[0], 1);
  auto two = reader.array<2>();
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, (std::array<std::uint8_t, 2>{2, 3}));
  EXPECT_FALSE(reader.take(1).has_value());
  EXPECT_TRUE(reader.empty());
}

}  // namespace
}  // namespace tarnel::workspace
