/*
 * Checks a three-way text merge and the line diff that goes with it, on fixed texts and on random
 * ones. Texts are put together from lists of lines, merged as base, ours and theirs, and judged by
 * the clean result, by the output with markers, or by the output with clashes settled for one
 * side. The GitOracle tests write their inputs to a scratch folder and compare with what git
 * prints, so they need git on the machine. Random tests use fixed seeds, so that a failing round
 * can be repeated.
 */
#include "tree/text_merge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unordered_map>

#include "support/sample_data.h"
#include "support/scratch_folder.h"
#include "tree/line_diff.h"

namespace tarnel::tree::conflict {
namespace {

using testing::TestRng;

// Ends every line with "\n", the last one too, so an empty string in the list stands for a blank
// line.
std::string join(std::initializer_list<std::string_view> ls) {
  std::string out;
  for (auto l : ls) {
    out += l;
    out += '\n';
  }
  return out;
}

// For lines that already carry their endings; unlike join it adds nothing.
std::string concat(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l;
  return out;
}

// A refused merge fails the test here and gives an empty string, so callers can compare the result
// directly.
std::string merged(std::string_view base, std::string_view ours, std::string_view theirs) {
  auto m = merge_text(base, ours, theirs);
  EXPECT_TRUE(m.has_value());
  return m ? m->render(RenderMode::Markers, "yours", "theirs") : "";
}

// False for a refused merge as well as for a clash.
bool clean(std::string_view base, std::string_view ours, std::string_view theirs) {
  auto m = merge_text(base, ours, theirs);
  return m && m->clean().has_value();
}

const std::string kBase = join({"1", "2", "3", "4", "5", "6", "7", "8", "9"});

TEST(MergeText, RefusesZeroBytesAndBadUtf8OnAnySide) {
  // The length is given because a plain C string would end at the zero byte.
  std::string zero("a\0b\n", 4);
  // 0xC3 opens a two-byte character, but a line end follows in place of the second byte. The next
  // two are well-formed in shape yet forbidden: a character written longer than needed, and half
  // of a surrogate pair.
  std::string bad = "caf\xc3\n";
  std::string overlong = "\xc0\xaf\n";
  std::string surrogate = "\xed\xa0\x80\n";
  for (const std::string& odd : {zero, bad, overlong, surrogate}) {
    EXPECT_FALSE(merge_text(odd, "x\n", "y\n")) << odd;
    EXPECT_FALSE(merge_text("x\n", odd, "y\n")) << odd;
    EXPECT_FALSE(merge_text("x\n", "y\n", odd)) << odd;
  }
  // Characters of two, three and four bytes are accepted, and so is an empty side.
  EXPECT_TRUE(merge_text("é 𝄞 ☃\n", "é\n", ""));
}

TEST(MergeText, OneSidedChangesTakeThatSide) {
  std::string changed = join({"1", "2", "three", "4", "5", "6", "seven", "8", "9", "10"});
  auto only_theirs = merge_text(kBase, kBase, changed);
  ASSERT_TRUE(only_theirs);
  EXPECT_EQ(only_theirs->clean(), changed);
  // The split into parts is left open here; the test asks just that no part is a clash.
  for (const Part& p : only_theirs->parts) EXPECT_FALSE(std::holds_alternative<part::Clash>(p));

  auto only_ours = merge_text(kBase, changed, kBase);
  ASSERT_TRUE(only_ours);
  ASSERT_EQ(only_ours->parts.size(), 1u);
  // Ours' ten lines come as a single part, unchanged lines included, because the whole result can
  // be read from ours.
  EXPECT_EQ(only_ours->parts[0], Part(part::Ours{0, 10}));
  EXPECT_EQ(only_ours->clean(), changed);
}

TEST(MergeText, SameChangeOnBothSidesIsTakenOnce) {
  std::string changed = join({"1", "2", "three", "4", "5", "6", "7", "8", "9"});
  auto m = merge_text(kBase, changed, changed);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has_clash());
  EXPECT_EQ(m->clean(), changed);
}

// Where lines repeat, base to ours and base to theirs may place one change
// that both sides made at different lines; it is still taken once.
TEST(MergeText, ChangeBothSidesMadeIsTakenOnceWhereverTheDiffsPlaceIt) {
  const std::string one = join({"int one() {", "  return 1;", "}", ""});
  const std::string two = join({"int two() {", "  return 2;", "}", ""});
  const std::string three = join({"int three() {", "  return 3;", "}"});
  const std::string three_changed = join({"int three() {", "  return 33;", "}"});
  struct Case {
    const char* what;
    std::string base, ours, theirs, merged;
  };
  // In the first case the added "b" may be placed before or after the "b" already there. In the
  // second, each function ends in the same two lines, so the inserted one can also start at the
  // "}" before it. In the third, removing any of the three braces gives the same text.
  const Case cases[] = {
      {"a line added after a repeated line", join({"x", "a", "b"}), join({"x", "a", "b", "b"}),
       join({"Z", "a", "b", "b"}), join({"Z", "a", "b", "b"})},
      {"a function added between two others", one + three, one + two + three_changed,
       "// numbers\n" + one + two + three, "// numbers\n" + one + two + three_changed},
      {"a brace removed from a run", join({"x", "}", "}", "}", "y"}), join({"x", "}", "}", "y"}),
       join({"Z", "x", "}", "}", "y"}), join({"Z", "x", "}", "}", "y"})},
  };
  for (const Case& c : cases) {
    auto m = merge_text(c.base, c.ours, c.theirs);
    ASSERT_TRUE(m) << c.what;
    EXPECT_EQ(m->clean(), c.merged) << c.what;
  }
}

TEST(MergeText, LikeChangesThatCannotBeToldApartClash) {
  // Theirs changed "a" and wrote the added "b" in the same breath; whether
  // that "b" is ours' cannot be told, so neither side's "b" is taken twice.
  auto m =
      merge_text(join({"x", "a", "b"}), join({"x", "a", "b", "b"}), join({"x", "A", "b", "b"}));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->has_clash());
  // Settling the clash for one side gives back that side's text whole, so neither result mixes the
  // two "b" lines.
  EXPECT_EQ(m->render(RenderMode::TakeOurs, "", ""), join({"x", "a", "b", "b"}));
  EXPECT_EQ(m->render(RenderMode::TakeTheirs, "", ""), join({"x", "A", "b", "b"}));

  // A line that stands once in every text keeps changes on its two sides
  // apart, and a change that writes none of the other's lines is its own.
  EXPECT_EQ(merged(join({"1", "}", "2", "}", "3"}), join({"1", "}", "}", "2", "}", "3"}),
                   join({"1", "}", "2", "}", "}", "3"})),
            join({"1", "}", "}", "2", "}", "}", "3"}));
  // Theirs still has the base's two "b" lines and writes nothing but "A", so the third "b" belongs
  // to ours alone.
  EXPECT_EQ(merged(join({"a", "b", "b", "c"}), join({"a", "b", "b", "b", "c"}),
                   join({"A", "b", "b", "c"})),
            join({"A", "b", "b", "b", "c"}));
}

// Counts overlapping places too: the block a, a occurs twice in a, a, a. The loop adds the block
// size to i, since subtracting it from a shorter text's size would wrap around.
std::size_t copies(const std::vector<std::string>& text, const std::vector<std::string>& block) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + block.size() <= text.size(); ++i) {
    n += std::equal(block.begin(), block.end(), text.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return n;
}

// Both sides insert one block at one place of a text made of a few
// repeated lines, and each adds lines of its own anywhere around it: the
// merge, clean or settled by either side, never holds the block more often
// than a side does.
TEST(MergeText, BlockBothSidesInsertedNeverComesOutTwice) {
  TestRng rng(12);
  const auto small_lines = [&](std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
      out.push_back(std::string(1, "abc"[rng.below(3)]) + "\n");
    return out;
  };
  // Adds up to two lines to one side without splitting the block, which is at block_at up to but
  // not including block_end. The tag and number keep these lines different from the other side's
  // and from the a, b, c lines.
  const auto with_own_lines = [&](std::vector<std::string> side, std::size_t block_at,
                                  std::size_t block_end, const char* tag) {
    for (std::uint64_t i = 0, n = rng.below(3); i < n; ++i) {
      std::size_t at = rng.below(side.size() + 1);
      if (at > block_at && at < block_end) continue;  // never inside the block
      // A line put in front of the block, or right at its start, moves the block down by one. With
      // the block at 2 to 4, inserting at 2 makes it 3 to 5; without this the next line could land
      // inside it.
      if (at <= block_at) ++block_at, ++block_end;
      side.insert(side.begin() + static_cast<std::ptrdiff_t>(at), tag + std::to_string(i) + "\n");
    }
    return side;
  };
  for (int round = 0; round < 3000; ++round) {
    const auto base = small_lines(rng.below(8));
    // At least one line, as an empty block would match at every position.
    const auto block = small_lines(1 + rng.below(3));
    const std::size_t at = rng.below(base.size() + 1);
    auto with_block = base;
    with_block.insert(with_block.begin() + static_cast<std::ptrdiff_t>(at), block.begin(),
                      block.end());
    const auto ours = with_own_lines(with_block, at, at + block.size(), "ours ");
    const auto theirs = with_own_lines(with_block, at, at + block.size(), "theirs ");
    auto m = merge_text(concat(base), concat(ours), concat(theirs));
    ASSERT_TRUE(m);
    // The block may also occur by chance, in the base or across its own edges, so the limit is
    // what the sides hold and not simply one.
    const std::size_t most = std::max(copies(ours, block), copies(theirs, block));
    std::vector<std::string> results;
    // A clash leaves no clean result, but the two settled ones are checked in every round.
    if (auto clean = m->clean()) results.push_back(*clean);
    results.push_back(m->render(RenderMode::TakeOurs, "", ""));
    results.push_back(m->render(RenderMode::TakeTheirs, "", ""));
    for (const std::string& result : results) {
      ASSERT_LE(copies(lines(result), block), most) << "round " << round << "\n--- base\n"
                                                    << concat(base) << "--- ours\n"
                                                    << concat(ours) << "--- theirs\n"
                                                    << concat(theirs) << "--- merged\n"
                                                    << result;
    }
  }
}

TEST(MergeText, TouchingChangesClashAndSeparateOnesDoNot) {
  std::string ours3 = join({"1", "2", "ours", "4", "5", "6", "7", "8", "9"});
  std::string theirs4 = join({"1", "2", "3", "theirs", "5", "6", "7", "8", "9"});
  std::string theirs5 = join({"1", "2", "3", "4", "theirs", "6", "7", "8", "9"});
  EXPECT_FALSE(clean(kBase, ours3, theirs4));
  EXPECT_EQ(merge_text(kBase, ours3, theirs5)->clean(),
            join({"1", "2", "ours", "4", "theirs", "6", "7", "8", "9"}));
}

TEST(MergeText, DifferentInsertionsAtOnePlaceClashWithJustTheInsertedLines) {
  std::string ours = join({"1", "2", "mine", "3", "4", "5", "6", "7", "8", "9"});
  std::string theirs = join({"1", "2", "yours", "3", "4", "5", "6", "7", "8", "9"});
  auto m = merge_text(kBase, ours, theirs);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->render(RenderMode::Markers, "yours", "theirs"),
            join({"1", "2", "<<<<<<< yours", "mine", "=======", "yours", ">>>>>>> theirs", "3", "4",
                  "5", "6", "7", "8", "9"}));
  // The labels differ from those above and must not appear, as there are no markers to carry them.
  EXPECT_EQ(m->render(RenderMode::TakeOurs, "a", "b"), ours);
  EXPECT_EQ(m->render(RenderMode::TakeTheirs, "a", "b"), theirs);
}

TEST(MergeText, ClashesThreeLinesApartJoinAndFourApartDoNot) {
  std::string base = join({"a", "1", "2", "3", "b", "4", "c"});
  std::string ours = join({"A", "1", "2", "3", "B", "4", "c"});
  std::string theirs = join({"X", "1", "2", "3", "Y", "4", "c"});
  // The two changes have three unchanged lines between them. Joining them puts "1", "2", "3"
  // inside the clash, once for each side, while "4" and "c" stay outside.
  EXPECT_EQ(merged(base, ours, theirs),
            join({"<<<<<<< yours", "A", "1", "2", "3", "B", "=======", "X", "1", "2", "3", "Y",
                  ">>>>>>> theirs", "4", "c"}));

  std::string base4 = join({"a", "1", "2", "3", "4", "b"});
  std::string ours4 = join({"A", "1", "2", "3", "4", "B"});
  std::string theirs4 = join({"X", "1", "2", "3", "4", "Y"});
  EXPECT_EQ(merged(base4, ours4, theirs4),
            join({"<<<<<<< yours", "A", "=======", "X", ">>>>>>> theirs", "1", "2", "3", "4",
                  "<<<<<<< yours", "B", "=======", "Y", ">>>>>>> theirs"}));
}

TEST(MergeText, ClashAtUnendedLastLineGetsAnEndingBeforeTheSeparator) {
  // Neither "mine" nor "theirs" ends its line. Without an added "\n" the separator would be glued
  // to the text, as in "mine=======".
  EXPECT_EQ(merged("a\nb\n", "a\nmine", "a\ntheirs"),
            "a\n<<<<<<< yours\nmine\n=======\ntheirs\n>>>>>>> theirs\n");
}

TEST(MergeText, MarkerLabelsKeepOnlyTheirFirstLine) {
  struct Case {
    std::string label;
    // A label is cut at its first "\r" or "\n", since a second line would end up in the merged
    // text as if it were content. When nothing is left of it, the space after the marker goes too.
    std::string marker;
  } cases[] = {{"mine\nmore", "<<<<<<< mine\n"}, {"", "<<<<<<<\n"}, {"\rmine", "<<<<<<<\n"}};
  for (const auto& c : cases) {
    auto m = merge_text("x\n", "a\n", "b\n");
    ASSERT_TRUE(m);
    std::string out = m->render(RenderMode::Markers, c.label, "theirs");
    // The expected marker includes its line end, so comparing this much also shows that nothing
    // follows the label.
    EXPECT_EQ(out.substr(0, c.marker.size()), c.marker) << c.label;
  }
}

TEST(MergeText, MarkerEndingsFollowTheSides) {
  // Ours "\r\n", theirs "\n": markers end with "\n" (theirs decides when
  // ours' line does not say "\n").
  EXPECT_EQ(merged("x\r\n", "a\r\n", "b\n"), "<<<<<<< yours\na\r\n=======\nb\n>>>>>>> theirs\n");
  EXPECT_EQ(merged("x\r\n", "a\r\n", "b\r\n"),
            "<<<<<<< yours\r\na\r\n=======\r\nb\r\n>>>>>>> theirs\r\n");
}

TEST(MergeText, VeryDifferentLongTextsStillMerge) {
  // No line occurs in two of these texts, so a diff from base to either side has 3000 lines to
  // remove and 3000 to add.
  std::string base, ours, theirs;
  for (int i = 0; i < 3000; ++i) {
    base += "base " + std::to_string(i) + "\n";
    ours += "ours " + std::to_string(i) + "\n";
    theirs += "theirs " + std::to_string(i) + "\n";
  }
  auto m = merge_text(base, ours, theirs);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->render(RenderMode::TakeOurs, "", ""), ours);
  EXPECT_EQ(m->render(RenderMode::TakeTheirs, "", ""), theirs);
}

TEST(LineHunks, ChangesAreOrderedAndCoverTheFlags) {
  std::vector<std::uint32_t> a = {1, 2, 3, 4, 5, 6};
  std::vector<std::uint32_t> b = {1, 9, 3, 4, 6, 7};
  auto changes = line_hunks(a, b);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0], (Change{1, 2, 1, 2}));
  EXPECT_EQ(changes[1], (Change{4, 5, 4, 4}));
  EXPECT_EQ(changes[2], (Change{6, 6, 5, 6}));
}

// Gives a test a folder for its inputs and a way to run git on them. The test framework makes a
// new fixture for each test, so tests don't share files.
class GitOracle : public ::testing::Test {
 protected:
  // Returns the path quoted for the shell, ready to be joined into a command line.
  std::string write(const std::string& name, const std::string& text) {
    folder_.write(name, text);
    return testing::shell_quote((folder_.path() / name).string());
  }
  static std::string run(const std::string& line) { return testing::shell_output(line); }
  // The merge is clean and gives what git merge-file gives.
  void expect_merged_as_git(const std::string& base, const std::string& ours, const std::string& theirs,
                            int round) {
    std::string pb = write("base", base), po = write("ours", ours), pt = write("theirs", theirs);
    // git merge-file takes ours, base, theirs in that order, unlike merge_text, which takes the
    // base first. With -p it prints the result and leaves the file of ours as it was.
    std::string expected = run("git merge-file -p " + po + " " + pb + " " + pt);
    auto m = merge_text(base, ours, theirs);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->clean(), expected) << "round " << round;
  }

  testing::ScratchFolder folder_;
};

// Twelve different lines at most, so longer texts repeat them and a diff has many ways to line
// them up.
std::vector<std::string> random_lines(TestRng& rng, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back("line " + std::to_string(rng.below(12)) + "\n");
  return out;
}

// Works on a copy and makes up to the given number of edits. Some have no effect: a removal or
// change drawn at the very end is skipped, and a line may be replaced by the same text.
std::vector<std::string> edit(TestRng& rng, std::vector<std::string> text, int edits) {
  for (int e = 0; e < edits; ++e) {
    // One past the last line is a valid place to insert, and the one place an empty text has.
    std::size_t at = rng.below(text.size() + 1);
    switch (rng.below(3)) {
      case 0:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at),
                    "new " + std::to_string(rng.below(5)) + "\n");
        break;
      case 1:
        if (at < text.size()) text.erase(text.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      default:
        if (at < text.size()) text[at] = "changed " + std::to_string(rng.below(5)) + "\n";
    }
  }
  return text;
}

// The minimal number of changed lines, as git's minimal diff counts them.
std::size_t git_changed_lines(const std::string& numstat) {
  std::size_t added = 0, removed = 0;
  // The row starts with lines added and lines removed: "3 2 name" gives 5. For equal files git
  // prints no row, which counts as no changes.
  if (std::sscanf(numstat.c_str(), "%zu %zu", &added, &removed) != 2) return 0;
  return added + removed;
}

TEST_F(GitOracle, LineDiffIsAsSmallAsGitsMinimalDiff) {
  TestRng rng(2024);
  for (int round = 0; round < 60; ++round) {
    auto a_lines = random_lines(rng, 5 + rng.below(120));
    auto b_lines = edit(rng, a_lines, 1 + static_cast<int>(rng.below(40)));
    std::string a = concat(a_lines), b = concat(b_lines);
    std::string pa = write("a", a), pb = write("b", b);
    std::size_t expected = git_changed_lines(
        run("git diff --no-index --minimal --numstat " + pa + " " + pb + " 2>/dev/null"));

    // Both texts share one table, so a line has the same number wherever it occurs, and the diff
    // can compare numbers in place of strings.
    std::unordered_map<std::string, std::uint32_t> ids;
    std::vector<std::uint32_t> na, nb;
    // The table's size is taken before the insertion, so a new line gets the next free number from
    // 0 up, while a known line keeps its own.
    for (const auto& l : a_lines) na.push_back(ids.try_emplace(l, ids.size()).first->second);
    for (const auto& l : b_lines) nb.push_back(ids.try_emplace(l, ids.size()).first->second);
    LineFlags flags = line_diff(na, nb);
    // A replaced line counts twice, once as removed from a and once as added in b, just as git
    // counts it. Sizes are compared and not positions, because several diffs can be equally small.
    std::size_t ours = std::count(flags.a.begin(), flags.a.end(), true) +
                       std::count(flags.b.begin(), flags.b.end(), true);
    ASSERT_EQ(ours, expected) << "round " << round << "\n--- a\n" << a << "--- b\n" << b;
  }
}

TEST_F(GitOracle, FarApartChangesMergeAsGitMergeFileDoes) {
  TestRng rng(77);
  for (int round = 0; round < 25; ++round) {
    std::vector<std::string> base;
    // All rows differ, so there is one way to line the texts up.
    for (int i = 0; i < 60; ++i) base.push_back("row " + std::to_string(i) + "\n");
    auto ours = base, theirs = base;
    // Ours edits the first third, theirs the last third: never within reach.
    std::size_t o = rng.below(15), t = 40 + rng.below(15);
    ours[o] = "ours edit\n";
    ours.insert(ours.begin() + static_cast<std::ptrdiff_t>(o) + 1, "ours added\n");
    theirs[t] = "theirs edit\n";
    theirs.erase(theirs.begin() + static_cast<std::ptrdiff_t>(t) + 1);
    expect_merged_as_git(concat(base), concat(ours), concat(theirs), round);
  }
}

// Both sides add the same function and each changes another one, away from
// it: git's merge places the added function once, and so must this merge,
// although its two diffs may place it at different lines.
TEST_F(GitOracle, SameFunctionAddedOnBothSidesMergesAsGitMergeFileDoes) {
  TestRng rng(31);
  // The last two lines are the same in every function, which lets a diff shift an inserted
  // function up by those lines.
  const auto function = [](const std::string& name, const std::string& value) {
    return std::vector<std::string>{"int " + name + "() {\n", "  return " + value + ";\n", "}\n",
                                    "\n"};
  };
  for (int round = 0; round < 20; ++round) {
    const std::size_t count = 4 + rng.below(6);
    std::vector<std::vector<std::string>> functions;
    for (std::size_t i = 0; i < count; ++i)
      functions.push_back(function("f" + std::to_string(i), std::to_string(i)));
    const auto text = [](const std::vector<std::vector<std::string>>& fs) {
      std::string out;
      for (const auto& f : fs) out += concat(f);
      return out;
    };
    const std::size_t at = rng.below(count + 1);
    auto ours = functions, theirs = functions;
    // Both sides insert at the same index, so afterwards an index means the same function in ours
    // and theirs.
    ours.insert(ours.begin() + static_cast<std::ptrdiff_t>(at), function("added", "0"));
    theirs.insert(theirs.begin() + static_cast<std::ptrdiff_t>(at), function("added", "0"));
    std::vector<std::size_t> away;  // functions not next to the added one
    for (std::size_t i = 0; i <= count; ++i) {
      // Leaves out the added function and its direct neighbours. With 4 functions and at 2,
      // indexes 0 and 4 remain.
      if (i + 1 < at || i > at + 1) away.push_back(i);
    }
    // Each side needs a function of its own to change, and below() is asked for a number under
    // size minus one.
    if (away.size() < 2) continue;
    const std::size_t o = rng.below(away.size());
    // A step of 1 up to size minus one, wrapped around, never lands on o again. With 3 candidates,
    // o at 2 and a step of 1, t is 0.
    const std::size_t t = (o + 1 + rng.below(away.size() - 1)) % away.size();
    // Index 1 is the return line. Even in neighbouring functions these lines have three unchanged
    // ones between them, so the two edits don't touch.
    ours[away[o]][1] = "  return -1;\n";
    theirs[away[t]][1] = "  return -2;\n";
    expect_merged_as_git(text(functions), text(ours), text(theirs), round);
  }
}

TEST(MergeText, AnUnchangedSideAlwaysGivesTheOtherSide) {
  TestRng rng(5);
  for (int round = 0; round < 100; ++round) {
    // The base may be empty, in which case an edit can only insert until there is a line to remove
    // or change.
    auto base = random_lines(rng, rng.below(80));
    std::string b = concat(base), changed = concat(edit(rng, base, 1 + static_cast<int>(rng.below(30))));
    // The unchanged side is tried in both places, as ours and as theirs, so a rule that favours
    // one side would show.
    auto m1 = merge_text(b, b, changed);
    auto m2 = merge_text(b, changed, b);
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(m1->clean(), changed) << round;
    EXPECT_EQ(m2->clean(), changed) << round;
  }
}

}  // namespace
}  // namespace tarnel::tree::conflict
