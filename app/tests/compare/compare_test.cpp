// Comparisons as git prints them, loaded into the diff view: the made-up
// headers that name files by position, what the diff reader makes of
// git's real output, and the rows drawn in each layout.
#include <gtest/gtest.h>

#include "app/compare/compare.h"
#include "support/scratch_folder.h"

namespace tarnel::app::compare {
namespace {

using tarnel::testing::ScratchFolder;
using tarnel::testing::shell_quote;
using Kind = ui::DiffLine::Kind;

// A repository with one commit of `before` files, then `change` run in
// it; what `git diff HEAD` says of `path`, from its first hunk on, as the
// window's comparisons give it.
std::string changes_of(const ScratchFolder& repo, const std::string& path) {
  const std::string out = tarnel::testing::shell_output("cd " + shell_quote(repo.path().string()) +
                                                        " && git diff --no-color HEAD -- " + shell_quote(path));
  const auto hunk = out.find("\n@@");
  return hunk == std::string::npos ? std::string() : out.substr(hunk + 1);
}

class Compared : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    tarnel::testing::use_reproducible_git();
    ASSERT_TRUE(repo_.run("git init -q && git config core.autocrlf false"));
    repo_.write("gone.txt", "one\ntwo\n");
    repo_.write("windows.cs", "class A {\r\n  int x;\r\n}\r\n");
    repo_.write("tail.py", "a = 1\nb = 2");
    repo_.write("same.txt", "kept\n");
    ASSERT_TRUE(repo_.run("git add -A && git commit -qm first"));
    repo_.write("new.gd", "extends Node\nvar speed = 3\n");
    ASSERT_TRUE(repo_.run("git add -N new.gd && git rm -q gone.txt"));
    repo_.write("windows.cs", "class A {\r\n  int y;\r\n}\r\n");
    repo_.write("tail.py", "a = 1\nb = 3");
  }
  ScratchFolder repo_;
};

struct Case {
  const char* path;
  const char* old_side;
  const char* new_side;
  std::vector<Kind> kinds;
  // Which of the hunk's lines git marked "\ No newline at end of file".
  std::vector<bool> no_newline;
  const char* language;
};

TEST_F(Compared, GitsOwnOutputGetsItsHeadersByPosition) {
  const Case cases[] = {
      {"new.gd", "/dev/null", "b/0", {Kind::Added, Kind::Added}, {false, false}, "gdscript"},
      {"gone.txt", "a/0", "/dev/null", {Kind::Removed, Kind::Removed}, {false, false}, "text"},
      {"windows.cs", "a/0", "b/0", {Kind::Same, Kind::Removed, Kind::Added, Kind::Same}, {false, false, false, false}, "c#"},
      {"tail.py", "a/0", "b/0", {Kind::Same, Kind::Removed, Kind::Added}, {false, true, true}, "python"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string changes = changes_of(repo_, c.path);
    ASSERT_FALSE(changes.empty());
    Lines lines;
    lines.diff_shown(Entry{c.path, changes});
    ASSERT_EQ(lines.names(), std::vector<std::string>{c.path});
    const auto& file = lines.view().files().at(0);
    EXPECT_EQ(file.old_name, c.old_side);
    EXPECT_EQ(file.new_name, c.new_side);
    EXPECT_EQ(file.language, c.language);
    ASSERT_EQ(file.hunks.size(), 1u);
    std::vector<Kind> kinds;
    std::vector<bool> no_newline;
    for (const auto& line : file.hunks[0].lines) {
      kinds.push_back(line.kind);
      no_newline.push_back(line.no_newline);
      EXPECT_FALSE(line.text.ends_with('\r')) << "a line's carriage return is its ending, not its text";
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(no_newline, c.no_newline);
  }
}

TEST(Headers, AreReadFromTheFirstLineOnly) {
  const struct {
    const char* changes;
    const char* header;
  } cases[] = {
      {"@@ -0,0 +1 @@\n+a\n", "--- /dev/null\n+++ b/3\n"},
      {"@@ -1 +0,0 @@\n-a\n", "--- a/3\n+++ /dev/null\n"},
      // The first line's carriage return is no part of what is tested.
      {"@@ -1,2 +0,0 @@\r\n-a\r\n-b\r\n", "--- a/3\n+++ /dev/null\n"},
      {"@@ -0,0 +1 @@\r\n+a\r\n", "--- /dev/null\n+++ b/3\n"},
      // Only the first hunk tells a new or deleted file.
      {"@@ -1 +1 @@\n-a\n+b\n@@ -0,0 +5,0 @@\n", "--- a/3\n+++ b/3\n"},
      // Too short to be a new file's header.
      {"@@ -0,0", "--- a/3\n+++ b/3\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_header(3, c.changes), std::string(c.header) + c.changes) << c.changes;
  }
}

TEST_F(Compared, AnUnreadableEntryIsLeftOutAndThePositionsCloseUp) {
  Lines lines;
  lines.diffs_shown({{"new.gd", changes_of(repo_, "new.gd")},
                     {"broken.txt", "@@ -1,3 +1,3 @@\n a\n"},
                     {"nothing.txt", "not a comparison at all"},
                     {"windows.cs", changes_of(repo_, "windows.cs")}});
  EXPECT_EQ(lines.names(), (std::vector<std::string>{"new.gd", "windows.cs"}));
  ASSERT_EQ(lines.view().files().size(), 2u);
  EXPECT_EQ(lines.view().files()[1].new_name, "b/1");
  EXPECT_EQ(named(lines.names(), "b/1"), "windows.cs");
  EXPECT_EQ(named(lines.names(), "a/2"), "a/2") << "a position past the end names nothing";
  EXPECT_EQ(named(lines.names(), "b/1x"), "b/1x");

  lines.diffs_shown({});
  EXPECT_TRUE(lines.names().empty());
  EXPECT_EQ(lines.view().row_count(), 0u);
  lines.diffs_shown({{"new.gd", changes_of(repo_, "new.gd")}});
  lines.diff_shown(std::nullopt);
  EXPECT_TRUE(lines.view().files().empty()) << "nothing to show empties the view";
}

TEST(Reader, RefusesWhatIsNoUnifiedDiff) {
  const char* bad[] = {
      "@@ -1 +1 @@\n-a\n+b\n",                      // a hunk before any file
      "--- a/0\n@@ -1 +1 @@\n",                     // no "+++"
      "--- a/0\n+++ b/0\n@@ -x +1 @@\n",            // a range that does not read
      "--- a/0\n+++ b/0\n@@ -1,2 +1,2 @@\n a\n",    // cut short
      "--- a/0\n+++ b/0\n@@ -1 +1 @@\n+a\n+b\n",    // more added lines than counted
      "--- a/0\n+++ b/0\n@@ -1 +1 @@\n-a\n+b\nstray\n",
      "--- a/0\n+++ b/0\n@@ -99999999999 +1 @@\n",  // a number past 32 bits
  };
  for (const char* text : bad) EXPECT_FALSE(ui::read_unified(text)) << text;
  auto empty_lines = ui::read_unified("--- a/0\n+++ b/0\n@@ -1,2 +1,2 @@\n \n a\n");
  ASSERT_TRUE(empty_lines) << "an empty line stands for an empty context line";
  EXPECT_EQ(empty_lines->at(0).hunks.at(0).lines.size(), 2u);
}

TEST(Layout, SideBySideFacesRemovedLinesWithTheAddedOnesAfterThem) {
  Lines lines;
  lines.diff_shown(Entry{"a.txt", "@@ -1,5 +1,3 @@\n keep\n-one\n-two\n-three\n+uno\n keep\n"});
  // One file row, one hunk row, then the lines.
  EXPECT_EQ(lines.view().row_count(), 2u + 1 + 3 + 1);
  lines.diff_mode(false);
  EXPECT_EQ(lines.view().row_count(), 2u + 1 + 3 + 1 + 1) << "one column gives every changed line a row";
  EXPECT_EQ(lines.view().files().size(), 1u) << "switching the layout keeps the files";
  lines.diff_mode(true);
  const ui::Element drawn = lines.draw("cmp", false);
  // The removed "three" faces no added line.
  const ui::Element& three = drawn.children.at(1 + 5);
  EXPECT_EQ(three.children.at(1).attrs.at("class"), "diff-cell none");
  EXPECT_EQ(three.children.at(0).children.at(0).text, "4");
}

TEST(Layout, OnlyTheRowsInViewAreDrawnHoweverLongTheComparison) {
  std::string changes = "@@ -0,0 +1,50000 @@\n";
  for (int i = 0; i < 50000; ++i) changes += "+int line" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  Lines lines;
  lines.diff_shown(Entry{"big.c", changes});
  ASSERT_EQ(lines.view().row_count(), 50002u);
  const auto drawn_rows = [&] {
    const ui::Element drawn = lines.draw("cmp", false);
    return drawn.children.size() - 2;  // less the two gaps
  };
  lines.scrolled(0, 400);
  const std::size_t first = drawn_rows();
  EXPECT_LE(first, 400 / ui::DiffView::kRowHeight + 2 + ui::DiffView::kSpare * 2);
  lines.scrolled(20 * 25000, 400);
  EXPECT_EQ(lines.view().drawn_rows().first, 25000u - ui::DiffView::kSpare);
  const ui::Element middle = lines.draw("cmp", false);
  EXPECT_EQ(middle.children.front().attrs.at("height"), std::to_string((25000 - ui::DiffView::kSpare) * 20));
  EXPECT_EQ(middle.children.at(1).id, "cmp-row-" + std::to_string(25000 - ui::DiffView::kSpare));
  lines.scrolled(20 * 60000, 400);
  EXPECT_EQ(lines.view().drawn_rows().second, 50002u) << "a scroll past the end draws the last rows";
  EXPECT_EQ(lines.draw("cmp", false).children.back().attrs.at("height"), "0");
}

// A hunk of `before` unchanged lines, one changed line, then five more.
std::string hunk_changed_after(int before) {
  const int total = before + 6;
  std::string changes = "@@ -1," + std::to_string(total) + " +1," + std::to_string(total) + " @@\n";
  for (int i = 0; i < before; ++i) changes += " same " + std::to_string(i) + "\n";
  changes += "-old\n+new\n";
  for (int i = 0; i < 5; ++i) changes += " after " + std::to_string(i) + "\n";
  return changes;
}

TEST(Layout, ALongHunkOpensAtItsFirstChangeNotItsFirstLine) {
  struct Opening {
    int before;       // unchanged lines above the change
    int opening_row;  // the row the comparison opens at
  };
  // Rows: the file, the hunk, then the lines. A change near the top opens
  // at or near the top; a deep one opens a few unchanged rows above it.
  for (const auto [before, opening_row] : {Opening{0, 0}, Opening{2, 1}, Opening{24, 2 + 24 - 3}}) {
    for (const bool side_by_side : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << before << " unchanged lines, side by side " << side_by_side);
      Lines lines;
      lines.diff_mode(side_by_side);
      lines.diff_shown(Entry{"level.gd", hunk_changed_after(before)});
      EXPECT_EQ(lines.view().opening(), opening_row * ui::DiffView::kRowHeight);
      const ui::Element drawn = lines.draw("cmp", false);
      const auto [first, last] = lines.view().drawn_rows();
      EXPECT_LE(first, std::size_t(2 + before));
      EXPECT_GT(last, std::size_t(2 + before)) << "the change is among the rows drawn";
      const std::string asked = drawn.attrs.at("scroll-to");
      EXPECT_EQ(asked.substr(asked.find(',') + 1),
                std::to_string(opening_row * ui::DiffView::kRowHeight));
    }
  }
}

TEST(Layout, EachNewComparisonAsksThePageToScrollAgain) {
  Lines lines;
  lines.diff_shown(Entry{"level.gd", hunk_changed_after(24)});
  const std::string first = lines.draw("cmp", false).attrs.at("scroll-to");
  lines.scrolled(0, 400);
  EXPECT_EQ(lines.draw("cmp", false).attrs.at("scroll-to"), first)
      << "a scroll by the person is left alone";
  lines.diff_shown(Entry{"level.gd", hunk_changed_after(24)});
  EXPECT_NE(lines.draw("cmp", false).attrs.at("scroll-to"), first)
      << "the same opening asked for again still reaches the page";
  EXPECT_EQ(lines.view().drawn_rows().first, 2u + 24 - 3 - ui::DiffView::kSpare)
      << "drawn from the opening on";
}

TEST(Colouring, PiecesGetTheirKindsToneAndAnUnknownLanguageNone) {
  const auto light = coloured(false)("// hi\nint x = 1;", "c");
  ASSERT_FALSE(light.empty());
  EXPECT_EQ(light.front().start, 0u);
  EXPECT_EQ(light.front().tone, "syn-0");
  EXPECT_EQ(coloured(true)("// hi", "c").front().tone, "syn-0 syn-dark");
  EXPECT_TRUE(coloured(false)("// hi", "text").empty());
  Lines lines;
  lines.diff_shown(Entry{"notes.unknown", "@@ -0,0 +1 @@\n+// not a comment here\n"});
  EXPECT_EQ(lines.view().files().at(0).language, "text");
}

}  // namespace
}  // namespace tarnel::app::compare
