/*
 * Compares pairs of short texts and checks the outcome exactly: Same, or a Diff whose text is one
 * hunk covering both sides in full. The table holds the edge cases of empty sides, missing last
 * line feeds and carriage returns.
 */
#include "verbs/versions/line_compare.h"

#include <gtest/gtest.h>

namespace tarnel::verbs::versions {
namespace compared {
// Declared in Diff's own namespace, where GoogleTest finds it by argument-dependent lookup.
void PrintTo(const Diff& diff, std::ostream* out) { *out << ::testing::PrintToString(diff.text); }
}  // namespace compared
namespace {

Compared diff(std::string text) { return compared::Diff{std::move(text)}; }

TEST(ComparingTexts, WithoutGitTheOutcomeReadsAsGitsWholeFileHunk) {
  struct Case {
    std::string_view name;
    std::string first;
    std::string second;
    Compared outcome;
  };
  // For "x y x" against "y x" the first x goes and the other two lines stay, hence counts of 3 and
  // 2.
  const std::vector<Case> cases = {
      {"one line changed", "one\ntwo\nthree\n", "one\n2\nthree\n", diff("@@ -1,3 +1,3 @@\n one\n-two\n+2\n three\n")},
      {"nothing on the first side", "", "a\nb\n", diff("@@ -0,0 +1,2 @@\n+a\n+b\n")},
      {"nothing on the second side", "a\n", "", diff("@@ -1,1 +0,0 @@\n-a\n")},
      {"a last line without a line feed", "a\nb", "a\nc",
       diff("@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n")},
      {"only the last line feed", "a", "a\n",
       diff("@@ -1,1 +1,1 @@\n-a\n\\ No newline at end of file\n+a\n")},
      {"carriage returns at line ends", "a\r\nb\r\n", "a\nb\n", compared::Same{}},
      {"equal texts", "same\n", "same\n", compared::Same{}},
      {"a repeated line moved", "x\ny\nx\n", "y\nx\n", diff("@@ -1,3 +1,2 @@\n-x\n y\n x\n")},
  };
  for (const Case& one : cases) EXPECT_EQ(compare_texts(one.first, one.second), one.outcome) << one.name;
}

TEST(ComparingTexts, BytesThatAreNoUtf8AreReplacedNotDropped) {
  const Compared outcome = compare_texts("a\xff\n", "a\n");
  ASSERT_TRUE(std::holds_alternative<compared::Diff>(outcome));
  // Dropping the byte 0xFF would leave "a" on both sides and no difference; U+FFFD keeps the line
  // distinct.
  EXPECT_EQ(std::get<compared::Diff>(outcome).text, "@@ -1,1 +1,1 @@\n-a\xEF\xBF\xBD\n+a\n");
}

}  // namespace
}  // namespace tarnel::verbs::versions
