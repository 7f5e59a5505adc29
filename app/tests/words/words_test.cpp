/*
 * Pins down the English wording that people see for ages, counts, transfer progress, scene parts,
 * escaped names and shortened file lists. Each test calls the functions directly and compares
 * whole strings, so a change of wording or rounding shows up here. Tables of cases hold the
 * boundary values, and no state passes from one test to another.
 */
#include "app/words/words.h"

#include <gtest/gtest.h>

#include "text/text.h"

namespace tarnel::app::words {
namespace {

TEST(Ago, RoundsEachUnitHalfUpFromItsBound) {
  const std::int64_t now = 10'000'000'000'000;  // ms; a time well after 1970
  // Loses nothing, as `now` is a multiple of 1000, so each case's age is exactly its elapsed_ms.
  const std::int64_t when = now / 1000;
  struct Case {
    std::int64_t elapsed_ms;
    const char* expected;
  };
  // Cases sit on both sides of a switch of unit: 90 s is 1.5 minutes and rounds up to 2, while 35
  // h 59 min still reads as 36 hours and 36 h, being 1.5 days, becomes 2 days.
  const Case cases[] = {
      {0, "just now"},
      {89'999, "just now"},
      {90'000, "2 minutes ago"},
      {3'599'999, "60 minutes ago"},
      {3'600'000, "1 hour ago"},
      {(35 * 60 + 59) * 60'000LL, "36 hours ago"},
      {36 * 3'600'000LL, "2 days ago"},
      {13 * 86'400'000LL, "13 days ago"},
      {14 * 86'400'000LL, "2 weeks ago"},
      {60 * 86'400'000LL, "2 months ago"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsed_ms);
    // `when` is in whole seconds: elapsed counts from it.
    EXPECT_EQ(ago(when, now + c.elapsed_ms), c.expected);
  }
  EXPECT_EQ(ago(when + 100, now), "just now") << "a time to come";
  // 1,700,000,000 s is about 19,676 days, or 655.9 months of 30 days, which rounds to 656.
  EXPECT_EQ(ago(-5, 1'700'000'000'000), "656 months ago") << "before 1970 counts as 1970";
}

TEST(Counted, ZeroIsOther) {
  EXPECT_EQ(counted("time.days", 0), "0 days ago");
  EXPECT_EQ(counted("time.days", 1), "1 day ago");
  // A stem with no text gives back the key itself, with the plural form added.
  EXPECT_EQ(counted("no.stem", 1), "no.stem.one");
}

TEST(Transfers, FiguresByWhatIsKnown) {
  context::Progress p;
  p.files_total = 1;
  EXPECT_EQ(figures(p), "0 MB sent");
  // A total of zero is known, unlike an unset one, so the "of" wording appears.
  p.total = 0;
  EXPECT_EQ(figures(p), "0 MB of " + text::file_size(0));
  p.total.reset();
  p.files_total = 5;
  p.files_done = 2;
  p.bytes_done = 3'000'000;
  EXPECT_EQ(figures(p), text::file_size(3'000'000) + " sent, 2 of 5 files");
  p.sending = true;
  EXPECT_EQ(progress(p), "Sending large files: " + figures(p));
  p.sending = false;
  EXPECT_EQ(progress(p), "Downloading large files: " + figures(p));
}

TEST(Parts, NamedForPeople) {
  struct Case {
    const char* target;
    bool is_part;
    const char* expected;
  };
  // The root's name is dropped when a node below it is named, and kept when it stands alone. A '#'
  // is not enough to make a part: "#//" names no node.
  const Case cases[] = {
      {"levels/Level.tscn#Root/Props/Lamp#light_energy", true, "Level.tscn \u2192 Props/Lamp \u00b7 light_energy"},
      {"levels/Level.tscn#Root/Lamp", true, "Level.tscn \u2192 Lamp"},
      {"levels/Level.tscn#Root", true, "Level.tscn \u2192 Root"},
      {"levels/Level.tscn#/Root/A%2FB/", true, "Level.tscn \u2192 A/B"},
      {"levels/Level.tscn#//", false, "Level.tscn"},
      {"art/logo.png#anything", false, "logo.png"},
      {"art/logo.png", false, "logo.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(is_part(c.target), c.is_part);
    EXPECT_EQ(part(c.target), c.expected);
  }
}

TEST(Plain, UndoesEscapesPercentLast) {
  // "%2523" must end as "%23"; undoing %25 first would leave a fresh "%23" to be turned into "#".
  EXPECT_EQ(plain("a%2Fb%2523"), "a/b%23");
  EXPECT_EQ(plain("%00"), "");
  EXPECT_EQ(plain("x%23y"), "x#y");
  // The last name decodes to nothing, yet its separator stays.
  EXPECT_EQ(plain_node_path("Root/a%2Fb/%00"), "Root/a/b/");
}

TEST(FileList, CutShortWithACount) {
  const std::vector<std::string> names{"a", "b", "c", "d", "e"};
  // The limit counts the names shown: 5 - 3 leaves 2 for the tail, which is dropped once the limit
  // reaches the list's size.
  EXPECT_EQ(file_list(names, 3), "a, b, c and 2 more");
  EXPECT_EQ(file_list(names, 5), "a, b, c, d, e");
  EXPECT_EQ(file_list(names, 9), "a, b, c, d, e");
  const std::vector<std::string_view> borrowed{"x", "y"};
  EXPECT_EQ(file_list(borrowed, 1), "x and 1 more");
}

}  // namespace
}  // namespace tarnel::app::words
