/*
 * Pins down the exact wording and edge cases of the text helpers, mostly through tables of inputs
 * and expected results. The helpers fall into groups: phrases for people (counts, lists, ages,
 * sizes), names made from free text, commit messages split into parts, and UTF-8 handling that has
 * to cope with broken bytes. The Unicode groups lean on each other: slugs depend on lower-casing
 * first and on the replacement table, so a change to either shows up in several tests.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::text {
namespace {

// Shared by the tables that map one string to another; the ASCII case test declares a local type
// of the same name that hides it.
struct Case {
  std::string input;
  std::string expected;
};

TEST(Text, PluralsAddAnSUnlessTheCountIsOne) {
  EXPECT_EQ(plural(1, "file"), "1 file");
  EXPECT_EQ(plural(0, "file"), "0 files");
  EXPECT_EQ(plural(12, "piece"), "12 pieces");
  // Irregular plurals are passed in whole, since plural can only add an "s".
  EXPECT_EQ(plural_of(2, "child", "children"), "2 children");
  EXPECT_EQ(plural_of(1, "child", "children"), "1 child");
}

TEST(Text, AndListHasNoCommaBeforeTheAnd) {
  const std::vector<std::string_view> three = {"a", "b", "c"};
  EXPECT_EQ(and_list(three), "a, b and c");
  const std::vector<std::string> two = {"Ann", "Bo"};
  EXPECT_EQ(and_list(two), "Ann and Bo");
  const std::vector<std::string> one = {"solo"};
  EXPECT_EQ(and_list(one), "solo");
  EXPECT_EQ(and_list(std::vector<std::string>{}), "");
}

TEST(Text, FileListNamesTheOthersByNumber) {
  const std::vector<std::string> paths = {"a.png", "b.png", "c.png", "d.png", "e.png"};
  // The limit of 3 leaves 5 - 3 = 2 unnamed. When the limit covers all paths, they are joined by
  // commas alone, with no "and" as and_list would put.
  EXPECT_EQ(file_list(paths, 3), "a.png, b.png, c.png and 2 more");
  EXPECT_EQ(file_list(paths, 5), "a.png, b.png, c.png, d.png, e.png");
  EXPECT_EQ(file_list(paths, 9), "a.png, b.png, c.png, d.png, e.png");
  const std::vector<std::string_view> views = {"x", "y"};
  EXPECT_EQ(file_list(views, 1), "x and 1 more");
}

// ASCII letters alone change case: names of files and protocol words must
// not match through a Unicode case mapping (the Kelvin sign, a dotted I).
TEST(Text, AsciiCaseChangesOnlyAToZ) {
  // The bytes C3 89 are a capital É and must come through unchanged.
  EXPECT_EQ(text::ascii_lower("Hero.PNG \xC3\x89t\xC3\xA9"), "hero.png \xC3\x89t\xC3\xA9");
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // In the last row '@' and '`' differ by 0x20, just as a capital differs from its small letter,
  // so a comparison that merely ignored that bit would wrongly match them.
  const Case cases[] = {
      {"[User]", "[user]", true},  {"HTTPS", "https", true},        {"", "", true},
      {"http", "https", false},    {"\xE2\x84\xAA", "k", false}, {"I", "\xC4\xB1", false},
      {"a@", "A`", false},
  };
  for (const Case& c : cases) EXPECT_EQ(text::equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(Text, AgoRoundsToTheNearestUnit) {
  constexpr std::int64_t kNow = 1'700'000'000;  // seconds
  constexpr std::int64_t kMinute = 60, kHour = 3600, kDay = 86400;
  // The unit is chosen from the unrounded age, and the count is rounded afterwards. So 59 minutes
  // 30 seconds is still under an hour and reads "60 minutes ago", and 90 seconds is 1.5 minutes
  // and reads "2 minutes ago". Weeks count 7 days and months 30: 59 / 7 rounds to 8, 365 / 30 to
  // 12.
  const struct {
    std::int64_t seconds_ago;
    const char* words;
  } cases[] = {
      {0, "just now"},
      {89, "just now"},
      {90, "2 minutes ago"},
      {59 * kMinute + 29, "59 minutes ago"},
      {59 * kMinute + 30, "60 minutes ago"},
      {60 * kMinute, "1 hour ago"},
      {89 * kMinute, "1 hour ago"},
      {90 * kMinute, "2 hours ago"},
      {35 * kHour + 30 * kMinute, "36 hours ago"},
      {36 * kHour, "2 days ago"},
      {13 * kDay, "13 days ago"},
      {14 * kDay, "2 weeks ago"},
      {59 * kDay, "8 weeks ago"},
      {60 * kDay, "2 months ago"},
      {365 * kDay, "12 months ago"},
      {-10 * kMinute, "just now"},  // in the future
  };
  for (const auto& c : cases) {
    // The time is in seconds but the clock is in milliseconds, hence the factor of 1000.
    EXPECT_EQ(ago(kNow - c.seconds_ago, kNow * 1000), c.words) << c.seconds_ago;
  }
}

TEST(Text, AgoCountsNegativeTimesAndClocksBefore1970AsZero) {
  EXPECT_EQ(ago(-5, 60 * 60 * 1000), "1 hour ago");  // a time before 1970 is 1970 itself
  EXPECT_EQ(ago(0, -1000), "just now");
  // The same number is a far later moment in seconds than in milliseconds, so this is a time in
  // the future; scaling it up to compare would overflow.
  EXPECT_EQ(ago(INT64_MAX, INT64_MAX), "just now");
  // The start counts as 0, so the age is 9223372036854775 seconds, about 106751991167 days, and a
  // thirtieth of that rounds to the months shown.
  EXPECT_EQ(ago(INT64_MIN, INT64_MAX), "3558399706 months ago");
  EXPECT_EQ(ago(100, INT64_MIN), "just now");
}

TEST(Text, AgoReadsTheSystemClock) {
  // The clock may tick between this reading and the calls below. Both expectations leave room for
  // it: "just now" lasts until 90 seconds, and "3 days" until half a day more.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  EXPECT_EQ(ago(now), "just now");
  EXPECT_EQ(ago(now - 3 * 86400), "3 days ago");
}

TEST(Text, FileSizeWords) {
  // Sizes never read as 0, and 1536 bytes, 1.5 KB, reads 2. Yet one byte short of the next unit
  // stays at 1023 instead of rounding up to 1024. The GB rows fit a tenth of a GB taken as
  // 107374182 whole bytes: 1127428915 is just over 10.5 of those, so 11 tenths.
  const struct {
    std::uint64_t bytes;
    const char* words;
  } cases[] = {
      {0, "1 KB"},
      {511, "1 KB"},
      {1536, "2 KB"},
      {1048575, "1023 KB"},
      {1048576, "1 MB"},
      {1073741823, "1023 MB"},
      {1073741824, "1.0 GB"},
      {1127428915, "1.1 GB"},
      {1'000'000'000'000, "931.3 GB"},
      {UINT64_MAX, "17179869248.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_size(c.bytes), c.words) << c.bytes;
}

TEST(Text, SlugTableHasItsSizeAndTellingRows) {
  const SlugTable table = slug_table();
  EXPECT_EQ(table.code_points.size(), 1134u);
  EXPECT_EQ(table.ends.size(), 1134u);
  EXPECT_EQ(table.replacements.size(), 1638u);
  // All replacements lie in one string, and each row stores only where its own ends; it starts
  // where the row before ended. The last end must therefore equal the string's length.
  EXPECT_EQ(table.ends.back(), 1638u);
  EXPECT_EQ(table.code_points.front(), 0xAAu);
  EXPECT_EQ(table.code_points.back(), 0x1FBF9u);
  EXPECT_TRUE(std::is_sorted(table.code_points.begin(), table.code_points.end()));
  // No equal neighbours in a sorted list means that no code point has two rows.
  EXPECT_EQ(std::adjacent_find(table.code_points.begin(), table.code_points.end()), table.code_points.end());
  // Replacements go into slugs as they are, so they may hold only characters that a slug may hold.
  for (char c : table.replacements) {
    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << int(c);
  }

  // The rows follow from a character's compatibility decomposition: marks are dropped and whatever
  // is not a-z or 0-9 becomes "-". U+00BC falls apart into 1, a fraction slash and 4, giving
  // "1-4"; U+2116 into "No", whose capital N is not lowered again, giving "-o".
  const struct {
    char32_t c;
    const char* replacement;
  } rows[] = {
      {0x00AA, "a"},   {0x00E0, "a"},     {0x0101, "a"},    {0x00B2, "2"},    {0x2460, "1"},
      {0xFF10, "0"},   {0x00BC, "1-4"},   {0x00BD, "1-2"},  {0x2153, "1-3"},  {0x00E7, "c"},
      {0x00F1, "n"},   {0x00FC, "u"},     {0x0133, "ij"},   {0x01C6, "dz"},   {0xFB01, "fi"},
      {0x0140, "l-"},  {0x0149, "-n"},    {0x017F, "s"},    {0x1E9B, "s"},    {0x1D41A, "a"},
      {0x24D0, "a"},   {0xFF41, "a"},     {0x2173, "iv"},   {0x2474, "-1-"},  {0x249C, "-a-"},
      {0x20A8, "-s"},  {0x2116, "-o"},    {0x2105, "c-o"},  {0x33A1, "m2"},   {0x33AF, "rad-s2"},
      {0x33C2, "a-m-"}, {0x1FBF9, "9"},
  };
  for (const auto& row : rows) {
    // The cast is needed because C++20 streams refuse char32_t.
    EXPECT_EQ(slug_replacement(row.c), std::optional<std::string_view>(row.replacement)) << std::hex << static_cast<std::uint32_t>(row.c);
  }
  // No decomposition, or changed by lower-casing, or nothing left but marks.
  for (char32_t absent : {U'ß', U'æ', U'ø', U'đ', U'ł', U'œ', U'ð', U'þ', U'ı', U'α', U'ж', U'中', U'À', U'\u00A8', U'a'}) {
    EXPECT_EQ(slug_replacement(absent), std::nullopt) << std::hex << static_cast<std::uint32_t>(absent);
  }
}

TEST(Text, SlugMakesSafeNames) {
  // A character without a row becomes a separator, runs of separators shrink to one "-", and none
  // is left at either end. "№ 5" becomes "-o", a space and "5", and loses its leading "-": "o-5".
  // With 39 letters and " b", the cut at 40 would end on the "-", so 39 remain.
  const Case cases[] = {
      {"Crème Brûlée", "creme-brulee"},
      {"Straße", "stra-e"},
      {"½ Life", "1-2-life"},
      {std::string(50, 'a'), std::string(40, 'a')},
      {std::string(39, 'a') + " b", std::string(39, 'a')},
      {"--- !!! ...", ""},
      {"", ""},
      {"  My   Game!! ", "my-game"},
      {"ÉCOLE", "ecole"},                 // lower-cased first, then decomposed
      {"İstanbul", "istanbul"},           // full mapping: i and a dropped dot above
      {"e\xCC\x81t\xC3\xA9", "ete"},      // a combining accent is dropped, not a separator
      {"a\xCC\x81-b", "a-b"},
      {"Ⅳ. Akt", "iv-akt"},               // capital roman numeral lowers to one with an entry
      {"ŉ", "n"},                         // replacement "-n" at the start writes no "-"
      {"Ǆ", "dz"},
      {"№ 5", "o-5"},
      {"Москва 2024", "2024"},
      {"日本 game", "game"},
      {"bad\xFF" "byte", "bad-byte"},
      {"\xE2\x82", ""},                   // a cut-off sequence
  };
  for (const auto& c : cases) EXPECT_EQ(slug(c.input), c.expected) << c.input;
}

TEST(Text, SlugNeverEndsInASeparatorAfterTheCut) {
  // The two hyphens count as one, so the full slug would have 38 + 1 + 2 = 41 characters and the
  // cut takes only the last "y".
  const std::string name = std::string(38, 'x') + "--yy";
  EXPECT_EQ(slug(name), std::string(38, 'x') + "-y");
  // Thirty "!" also shrink to one "-" before the cut is measured: 20 + 1 + 19 = 40.
  const std::string result = slug(std::string(20, 'a') + std::string(30, '!') + std::string(30, 'b'));
  EXPECT_EQ(result, std::string(20, 'a') + "-" + std::string(19, 'b'));
}

TEST(Text, HumanizeMakesWords) {
  // What precedes the first slash is dropped; later slashes, hyphens and underscores turn into
  // single spaces. If no word is left, as with "/" or "--", the input comes back unchanged.
  const Case cases[] = {
      {"alice/new-level", "New level"},
      {"a/b_c/d", "B c d"},
      {"new__level", "New level"},
      {"/", "/"},
      {"--", "--"},
      {"ßpiel-x", "SSpiel x"},
      {"  padded_name  ", "Padded name"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanize(c.input), c.expected) << c.input;
}

TEST(Text, CapitalizeUsesTheFullMapping) {
  // One letter can grow into several, as ß does into SS. Only the first character is touched:
  // after a broken byte the x stays small.
  const Case cases[] = {
      {"élan", "Élan"},
      {"ßa", "SSa"},
      {"ŉx", "ʼNx"},
      {"ﬁle", "FIle"},
      {"😀 grin", "😀 grin"},
      {"Already", "Already"},
      {"1st", "1st"},
      {"", ""},
      {"\xFFx", "\xFFx"},
  };
  for (const auto& c : cases) EXPECT_EQ(capitalize(c.input), c.expected) << c.input;
}

TEST(Text, SplitMessageFindsSubjectBodyAndTrailers) {
  // The run of four line breaks between paragraphs shrinks to one empty line, and the last
  // paragraph leaves the body because each of its lines is a trailer.
  const Message m = split_message(
      "Add the level\n\nFirst paragraph\nstill first.\n\n\n\nSecond one.\n\n"
      "Tarnel-Branch: x\nTarnel-Agent: y\n");
  EXPECT_EQ(m.subject, "Add the level");
  EXPECT_EQ(m.body, "First paragraph\nstill first.\n\nSecond one.");
  EXPECT_EQ(m.trailers, (std::vector<std::string>{"Tarnel-Branch: x", "Tarnel-Agent: y"}));

  const Message plain = split_message("Fix\n\nBody.\n\nNot a trailer line");
  EXPECT_EQ(plain.body, "Body.\n\nNot a trailer line");
  EXPECT_TRUE(plain.trailers.empty());

  // One ordinary line is enough to keep the whole paragraph in the body, even though its first
  // line looks like a trailer.
  const Message mixed = split_message("Fix\n\nKey: value\nand more");
  EXPECT_EQ(mixed.body, "Key: value\nand more");
  EXPECT_TRUE(mixed.trailers.empty());
}

TEST(Text, SplitMessageTreatsCarriageReturnsAsLineBreaks) {
  // The line feed form is the yardstick; the other two must give an equal message, field by field.
  const Message lf = split_message("Subject\n\nBody\n\nTarnel-Undo: abc\n");
  EXPECT_EQ(split_message("Subject\r\rBody\r\rTarnel-Undo: abc\r"), lf);
  EXPECT_EQ(split_message("Subject\r\n\r\nBody\r\n\r\nTarnel-Undo: abc\r\n"), lf);
  EXPECT_EQ(lf.trailers, std::vector<std::string>{"Tarnel-Undo: abc"});
}

// split_body applies the same rules to text that has no subject line, so its subject stays empty.
TEST(Text, SplitMessageEdges) {
  EXPECT_EQ(split_message("  Only a subject  "), (Message{"Only a subject", "", {}}));
  EXPECT_EQ(split_message(""), (Message{"", "", {}}));
  // A line of spaces does not cut a paragraph; the lone trailer paragraph is taken.
  EXPECT_EQ(split_message("S\nline one\n   \nline two\n\nA-b: c"),
            (Message{"S", "line one\n   \nline two", {"A-b: c"}}));
  // A body of trailers only.
  EXPECT_EQ(split_body("\n\nKey: v\n"), (Message{"", "", {"Key: v"}}));
  // A trailer line indented inside the paragraph is not a trailer.
  EXPECT_EQ(split_body("Key: v\n Other: w").trailers.size(), 0u);
}

TEST(Text, IsTrailer) {
  // The key starts with a letter and goes on with letters, digits or hyphens. After it come a
  // colon, exactly one space, and a value that does not itself begin with a space; later colons
  // belong to the value.
  const struct {
    const char* line;
    bool trailer;
  } cases[] = {
      {"Tarnel-Branch: x", true},
      {"Co-authored-by: A <a@x>", true},
      {"K9: v", true},
      {"Key:value", false},
      {"Key:  value", false},
      {"1Key: value", false},
      {"Key Name: value", false},
      {"Key: ", false},
      {": value", false},
      {" Key: value", false},
      {"Key_x: value", false},
      {"Key: \xC2\xA0value", false},  // a no-break space starts the value
      {"Key: a: b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trailer(c.line), c.trailer) << c.line;
}

TEST(Text, TailKeepsTheLastLines) {
  EXPECT_EQ(tail("a\nb\nc", 2), "\u2026\nb\nc");
  EXPECT_EQ(tail("a\nb\nc", 3), "a\nb\nc");
  EXPECT_EQ(tail("a\nb\nc", 10), "a\nb\nc");
  // The final line break opens a fourth, empty line, so keeping three drops "a". In the same way
  // an empty text is one empty line, which a limit of 0 cuts and a limit of 1 keeps.
  EXPECT_EQ(tail("a\nb\nc\n", 3), "\u2026\nb\nc\n");
  EXPECT_EQ(tail("a\nb", 0), "\u2026\n");
  EXPECT_EQ(tail("", 0), "\u2026\n");
  EXPECT_EQ(tail("", 1), "");
}

TEST(Text, IndentPrefixesEveryLine) {
  EXPECT_EQ(indent("a\nb"), "    a\n    b");
  // The indent goes in front of empty lines too, including the one after the last line break.
  EXPECT_EQ(indent("a\n\nb\n"), "    a\n    \n    b\n    ");
  EXPECT_EQ(indent(""), "    ");
}

TEST(Text, BasenameAndExtname) {
  EXPECT_EQ(basename("Assets/Hero.png"), "Hero.png");
  EXPECT_EQ(basename("Hero.png"), "Hero.png");
  EXPECT_EQ(basename("Assets/"), "");
  // Only a dot in the last path part counts, and not one that starts it: ".gitignore" has no
  // extension, ".hidden.txt" has ".txt". A closing dot is an extension by itself.
  const Case cases[] = {
      {"Assets/Hero.png", ".png"}, {"archive.tar.gz", ".gz"}, {".gitignore", ""}, {"README", ""},
      {"a/b.c/d", ""},             {"a/..", ""},              {"name.", "."},   {"dir/", ""},
      {"a/.hidden.txt", ".txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(extname(c.input), c.expected) << c.input;
}

TEST(Text, SpaceAndTrim) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u00A0', U'\u1680', U'\u2000', U'\u200A', U'\u2028',
                     U'\u2029', U'\u202F', U'\u205F', U'\u3000', U'\uFEFF'}) {
    EXPECT_TRUE(is_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  // U+0085 and U+200B are easily taken for spaces, but trim has to leave them in place, as the
  // check on U+0085 below shows.
  for (char32_t c : {U'\u0085', U'\u200B', U'\u180E', U'a', U'\0', U'\u0008', U'\u000E'}) {
    EXPECT_FALSE(is_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(trim("\u3000 \ufeffword  x\u00A0\n"), "word  x");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim("\u0085x\u0085"), "\u0085x\u0085");
  // A broken byte counts as content, so trimming stops at it instead of removing it or failing.
  EXPECT_EQ(trim(" \xFF "), "\xFF");
}

TEST(Text, TrimEndKeepsTheStart) {
  EXPECT_EQ(trim_end(" a b \u3000\n"), " a b");
  EXPECT_EQ(trim_end("\t "), "");
  EXPECT_EQ(trim_end("x\xFF "), "x\xFF");
}

TEST(Text, IsUtf8) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("plain"));
  EXPECT_TRUE(is_utf8("Crème \u4e2d \U0001F600 \U0010FFFF"));
  // In order: a byte that starts nothing, an overlong form, a cut-off sequence, another overlong
  // form, a surrogate, a value above U+10FFFF, a five-byte form and a stray continuation byte.
  for (const char* bad : {"\xFF", "\xC0\x80", "\xC3", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xF8\x88\x80\x80\x80", "a\x80" "b"}) {
    EXPECT_FALSE(is_utf8(bad)) << bad;
  }
}

TEST(Text, Utf8LossyReplacesEachByteThatStartsNoSequence) {
  const std::string r = "\uFFFD";
  EXPECT_EQ(utf8_lossy("Crème \U0001F600"), "Crème \U0001F600");
  EXPECT_EQ(utf8_lossy("\xC0\x80"), r + r);
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80x"), r + r + r + "x");
  // The emoji lacks its fourth byte, and each of the three present gets its own replacement, not
  // one for the group.
  EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98"), "a" + r + r + r);
  EXPECT_EQ(utf8_lossy("\xFFv1\xC3\xA9"), r + "v1\u00E9");
}

TEST(Text, CharAtReadsOneCharacterOrOneBadByte) {
  // The characters start at bytes 0, 1, 3 and 7, having 1, 2, 4 and 1 bytes. A broken byte reports
  // length 1, so a caller that steps by length still moves on.
  const std::string s = "a\u00e9\U0001F600\xFF";
  EXPECT_EQ(char_at(s, 0).c, U'a');
  EXPECT_EQ(char_at(s, 1).c, U'\u00e9');
  EXPECT_EQ(char_at(s, 1).length, 2u);
  EXPECT_EQ(char_at(s, 3).c, U'\U0001F600');
  EXPECT_EQ(char_at(s, 3).length, 4u);
  const Utf8Char bad = char_at(s, 7);
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.length, 1u);
}

TEST(Text, LowerUsesFullMappingsAndKeepsBadBytes) {
  EXPECT_EQ(lower("Art/HERO.png"), "art/hero.png");
  EXPECT_EQ(lower("\u00C9COLE \u0130"), "\u00e9cole i\u0307");
  EXPECT_EQ(lower("A\xFF"), "a\xFF");
  EXPECT_EQ(lower_case_of(U'\u0130'), U"i\u0307");
  EXPECT_EQ(upper_case_of(U'\u00df'), U"SS");
  EXPECT_EQ(upper_case_of(U'7'), U"7");
}

TEST(Text, PlainDropsControlCharactersButTabAndLineFeed) {
  EXPECT_EQ(plain("a\x07" "b\t\n"), "ab\t\n");
  // Only the escape character itself goes; the rest of the colour code is ordinary text and
  // remains. U+007F and the range up to U+009F count as controls too.
  EXPECT_EQ(plain("\x1b[31mred\x7f\u0085\u009f."), "[31mred.");
  EXPECT_EQ(plain("\u00e9\xFF"), "\u00e9\xFF");
}

// A right-to-left override would show "evil\u202Egnp.exe" as "evilexe.png".
TEST(Text, PlainEscapesBidirectionalControls) {
  EXPECT_EQ(plain("evil\u202Egnp.exe"), "evil\\u{202e}gnp.exe");
  // These are written out as visible escapes instead of being dropped, so a reader can see that
  // the name held one.
  const std::pair<std::string_view, std::string_view> escaped[] = {
      {"\u061C", "\\u{61c}"},  {"\u200E", "\\u{200e}"}, {"\u200F", "\\u{200f}"},
      {"\u202A", "\\u{202a}"}, {"\u202B", "\\u{202b}"}, {"\u202C", "\\u{202c}"},
      {"\u202D", "\\u{202d}"}, {"\u2066", "\\u{2066}"}, {"\u2067", "\\u{2067}"},
      {"\u2068", "\\u{2068}"}, {"\u2069", "\\u{2069}"},
  };
  for (const auto& [control, escape] : escaped) {
    EXPECT_EQ(plain("a" + std::string(control) + "b"), "a" + std::string(escape) + "b") << escape;
  }
  // Neighbours that do not turn the text around them stay as they are.
  for (std::string_view kept : {"\u200D", "\u2028", "\u202F", "\u2065", "\u206A", "\u061B"}) {
    EXPECT_EQ(plain(kept), kept);
  }
}

}  // namespace
}  // namespace tarnel::text
