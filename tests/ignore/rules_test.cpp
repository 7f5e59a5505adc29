/*
 * Checks how .gitignore text becomes rules. parse_rules splits the text into lines and turns each
 * into at most one rule, moving the leading exclamation mark and the outer slashes into flags
 * while backslash escapes stay in the pattern. read_rules does the same for a file on disk and
 * gives an empty list for anything it will not read.
 */
#include "ignore/rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace tarnel::ignore {
namespace {

namespace fs = std::filesystem;

// Flags not given in a case are expected to be false.
struct LineCase {
  std::string line;
  std::u32string pattern;  // empty: the line gives no rule
  bool negated = false;
  bool dir_only = false;
  bool anchored = false;
};

// Markers come off from the outside in. For !/a/b/ the mark sets negated, the last slash dir_only
// and the first slash anchored, leaving a/b. For build// only one slash comes off the end; the
// other stays in the pattern and makes the rule anchored.
TEST(IgnoreRules, EachLineGivesItsRule) {
  const LineCase cases[] = {
      {"*.log", U"*.log"},
      {"!keep.log", U"keep.log", true},
      {"build/", U"build", false, true},
      {"build//", U"build/", false, true, true},
      {"/out", U"out", false, false, true},
      {"/out/", U"out", false, true, true},
      {"doc/*.txt", U"doc/*.txt", false, false, true},
      {"!/a/b/", U"a/b", true, true, true},
      {"\\#notes", U"\\#notes"},
      {"\\!x", U"\\!x"},
      {"trailing   ", U"trailing"},
      {"kept\\ ", U"kept\\ "},
      {"kept\\  ", U"kept\\ "},
      {"one\\\\ ", U"one\\\\"},  // an escaped backslash, then a plain space
      {"tab\t", U"tab\t"},       // only spaces are trimmed
      {"back\\", U"back\\"},
      {"é/ü", U"é/ü", false, false, true},
      // No rule at all.
      {"", U""},
      {"# a comment", U""},
      {"   ", U""},
      {"/", U""},
      {"//", U""},
      {"!", U""},
      {"!/", U""},
  };
  for (const LineCase& c : cases) {
    const std::vector<Rule> rules = parse_rules(c.line);
    if (c.pattern.empty()) {
      EXPECT_TRUE(rules.empty()) << "\"" << c.line << "\"";
      continue;
    }
    // Stops the test here on a wrong count, since front() on an empty vector is undefined.
    ASSERT_EQ(rules.size(), 1u) << "\"" << c.line << "\"";
    const Rule& rule = rules.front();
    EXPECT_EQ(rule.pattern, c.pattern) << "\"" << c.line << "\"";
    EXPECT_EQ(rule.negated, c.negated) << "\"" << c.line << "\"";
    EXPECT_EQ(rule.dir_only, c.dir_only) << "\"" << c.line << "\"";
    EXPECT_EQ(rule.anchored, c.anchored) << "\"" << c.line << "\"";
  }
}

// One carriage return before a line feed belongs to the line end, so of the two after ond one
// stays. Each broken byte becomes U+FFFD. The literals are split after \xBF because the f or b
// that follows would be read as another hex digit.
TEST(IgnoreRules, FileTextIsSplitIntoLinesInOrder) {
  // A byte-order mark, Windows line ends, a last line without its line feed,
  // a carriage return inside a line and bytes that are not UTF-8.
  const std::vector<Rule> rules = parse_rules(
      "\xEF\xBB\xBF"
      "first\r\n\r\n# note\r\nsec\rond\r\r\n\xFF\xC3x\nlast");
  std::vector<std::u32string> patterns;
  for (const Rule& rule : rules) patterns.push_back(rule.pattern);
  EXPECT_EQ(patterns,
            (std::vector<std::u32string>{U"first", U"sec\rond\r", U"\uFFFD\uFFFDx", U"last"}));
  EXPECT_TRUE(rules[2].glob.matches(U"\uFFFD\uFFFDx"));
  // The mark only counts at the very start.
  EXPECT_EQ(parse_rules("a\n\xEF\xBB\xBF"
                        "b")[1]
                .pattern,
            U"\uFEFFb");
}

TEST(IgnoreRules, OnlyRegularFilesUpToTheLimitAreRead) {
  testing::ScratchFolder scratch;
  const std::string line = "*.log\n";
  // The padding is one long comment line, so the file is exactly at the limit and still gives a
  // single rule.
  std::string at_limit(kMostRulesFileBytes - line.size(), '#');
  at_limit.insert(0, line);
  ASSERT_EQ(at_limit.size(), kMostRulesFileBytes);
  scratch.write("at_limit", at_limit);
  // One byte more and the whole file is passed over; the rule in its first line does not count
  // either.
  scratch.write("over_limit", at_limit + "\n");
  scratch.write("plain", line);
  // The target is readable and gives one rule, so zero rules for the link shows that it is not
  // followed.
  fs::create_symlink(scratch / "plain", scratch / "link");
  scratch.make_folder("folder");
  ASSERT_EQ(::mkfifo((scratch / "pipe").c_str(), 0600), 0);  // must not wait for a writer

  struct Case {
    const char* name;
    std::size_t rules;
  };
  for (const Case& c : {Case{"plain", 1}, Case{"at_limit", 1}, Case{"over_limit", 0},
                        Case{"link", 0}, Case{"folder", 0}, Case{"pipe", 0}, Case{"missing", 0}}) {
    EXPECT_EQ(read_rules(scratch / c.name).size(), c.rules) << c.name;
  }
}

}  // namespace
}  // namespace tarnel::ignore
