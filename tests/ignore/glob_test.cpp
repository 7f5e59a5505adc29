#include "ignore/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::ignore {
namespace {

std::u32string repeated(std::u32string_view piece, std::size_t times) {
  std::u32string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Patterns on which a matcher that backtracks tries more ways than it could
// finish in a lifetime; matching by reachable positions decides each at
// once. Without a time limit in the test, a regression shows as a test that
// never ends.
TEST(IgnoreGlob, PathologicalPatternsAreDecided) {
  const std::u32string as = repeated(U"a", 4000);
  const std::u32string folders = repeated(U"a/", 2000) + U"a";
  struct Case {
    std::u32string pattern;
    std::u32string text;
    bool matches;
  };
  const Case cases[] = {
      {repeated(U"*a", 1000) + U"b*", as, false},
      {repeated(U"*a", 1000), as, true},
      {repeated(U"*a", 1000) + U"*", as, true},
      {repeated(U"*?", 1500) + U"b*", as, false},
      {repeated(U"**/a/", 500) + U"b/**", folders, false},
      {repeated(U"**/a/", 500) + U"**", folders, true},
      {repeated(U"**/", 1000) + U"a", folders, true},
      {repeated(U"*[a-z]", 1000) + U"[!a]", as, false},
      {repeated(U"*", 1 << 20), as, true},
      {repeated(U"*", 1 << 20), folders, true},  // stars alone cross folders
      {U"a" + repeated(U"*", 1 << 20), folders, false},
      {repeated(U"a", 1 << 20), as, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Glob::compile(c.pattern).matches(c.text), c.matches)
        << "pattern of " << c.pattern.size() << " characters, case #" << (&c - cases);
  }
}

// Texts longer than one word of positions, where a match must carry its
// reached positions across word boundaries.
TEST(IgnoreGlob, LongTextsMatchAcrossWordsOfPositions) {
  const std::u32string name = repeated(U"x", 130) + U"/" + repeated(U"y", 70) + U".txt";
  struct Case {
    std::u32string pattern;
    bool matches;
  };
  const Case cases[] = {
      {U"x*/y*.txt", true},
      {U"x*/*y.txt", true},
      {U"x*y*.txt", false},
      {U"**/*.txt", true},
      {U"x**", false},  // two stars after a letter are one
      {U"[x]*/**/y*", true},
      {U"*/*/*", false},
      {repeated(U"?", 130) + U"/" + repeated(U"?", 74), true},
      {repeated(U"?", 130) + U"/" + repeated(U"?", 73), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Glob::compile(c.pattern).matches(name), c.matches) << "case #" << (&c - cases);
  }
}

}  // namespace
}  // namespace tarnel::ignore
