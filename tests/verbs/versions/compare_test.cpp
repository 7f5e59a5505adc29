/*
 * Checks how two versions of a file are compared, from the parsing of git's diff text up to whole
 * pieces of work. A side of a comparison is a revision, an empty string for the file in the
 * folder, or nothing at all for an empty file. The answer is one of three: a diff that starts at
 * its first hunk, no difference, or content that is not compared as text. Most tests commit to a
 * folder of their own, open a context on it and compare the answer with a literal diff.
 */
#include "verbs/versions/compare.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/large_files.h"
#include "support/test_data.h"

namespace tarnel::verbs::versions {
namespace compared {
// GoogleTest finds this through the namespace of its argument, so it has to stand beside Diff and
// not among the test's private helpers. Printing the text as a string shows line feeds as escapes,
// which makes a failed comparison readable.
void PrintTo(const Diff& diff, std::ostream* out) { *out << ::testing::PrintToString(diff.text); }
}  // namespace compared
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// Returns the variant rather than the bare Diff, so that both sides of an EXPECT_EQ have the same
// type.
Compared diff(std::string text) { return compared::Diff{std::move(text)}; }

class Comparing : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }

  GameTeam team_;
  // The folder starts with a commit of its own that holds readme.txt. That is why HEAD~2 still
  // exists after a test has made two commits, and why it has no a.txt.
  fs::path game_ = team_.lone("game");
};

TEST(ReadingADiff, TheTextStartsAtTheFirstHunk) {
  // What comes before the first "@@" is dropped, and a carriage return before a line feed goes
  // too, even on the hunk line.
  EXPECT_EQ(read_diff("diff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\n@@ -1 +1 @@\r\n-a\r\n+b\n"),
            diff("@@ -1 +1 @@\n-a\n+b\n"));
  EXPECT_EQ(read_diff("diff --git a/x b/x\nBinary files a/x and b/x differ\n"), Compared(compared::NotText{}));
  EXPECT_EQ(read_diff(""), Compared(compared::Same{}));
  // A header with neither a hunk nor a notice about binary files means that no line differs, so it
  // reads the same as an empty diff.
  EXPECT_EQ(read_diff("diff --git a/x b/x\nindex 1..2\n"), Compared(compared::Same{}));
}

TEST_F(Comparing, TwoVersionsAndTheFolderLineByLine) {
  team_.write(game_, "a.txt", "one\ntwo\nthree\n");
  team_.commit_all(game_, "First");
  // Against the first version this changes one word, turns the line endings into CRLF and drops
  // the last line feed. In the diff only "two" and "2" differ: "three" stays a context line,
  // followed by git's note on the missing line feed.
  team_.write(game_, "a.txt", "one\r\n2\r\nthree");
  team_.commit_all(game_, "Second");
  context::Context context = team_.open(game_);
  const std::string first = "HEAD~1", second = "HEAD";

  EXPECT_EQ(compare(context, "a.txt", first, second).value(),
            diff("@@ -1,3 +1,3 @@\n one\n-two\n+2\n three\n\\ No newline at end of file\n"));
  // A missing side counts as an empty file, so the whole first version is added. The next check
  // swaps the sides and sees it all removed.
  EXPECT_EQ(compare(context, "a.txt", std::nullopt, first).value(), diff("@@ -0,0 +1,3 @@\n+one\n+two\n+three\n"));
  EXPECT_EQ(compare(context, "a.txt", first, std::nullopt).value(), diff("@@ -1,3 +0,0 @@\n-one\n-two\n-three\n"));
  EXPECT_EQ(compare(context, "a.txt", second, std::string()).value(), Compared(compared::Same{}));
  EXPECT_EQ(compare(context, "readme.txt", first, second).value(), Compared(compared::Same{}));
  // Carriage returns alone are no difference.
  team_.write(game_, "a.txt", "one\n2\nthree");
  EXPECT_EQ(compare(context, "a.txt", second, std::string()).value(), Compared(compared::Same{}));
  // A version without the file stands for an empty one.
  EXPECT_EQ(compare(context, "a.txt", std::string("HEAD~2"), first).value(),
            diff("@@ -0,0 +1,3 @@\n+one\n+two\n+three\n"));
}

TEST_F(Comparing, AVersionTarnelDoesNotKnowIsRefused) {
  team_.write(game_, "a.txt", "one\n");
  team_.commit_all(game_, "First");
  context::Context context = team_.open(game_);
  // Either side can be the unknown one, and a missing first side does not spare the second from
  // being checked. The forty hex digits are a well-formed id that names no commit here.
  const std::vector<std::pair<Side, Side>> sides = {
      {std::string("no-such-version"), std::string()},
      {std::string("HEAD"), std::string("0123456789abcdef0123456789abcdef01234567")},
      {std::nullopt, std::string("HEAD:a.txt")},  // a file's content, not a version
  };
  for (const auto& [first, second] : sides) {
    auto refused = compare(context, "a.txt", first, second);
    ASSERT_FALSE(refused.has_value())
        << first.value_or("absent") << " " << second.value_or("absent");
    EXPECT_EQ(refused.error().message(), "Tarnel does not know that version.");
    EXPECT_EQ(refused.error().hints(),
              std::vector<std::string>{"It may be older than what this computer has downloaded."});
  }
}

// Mine and theirs of a file git could not combine, as the clash dialog
// compares them.
TEST_F(Comparing, TheSidesOfAClashInGitsIndex) {
  team_.write(game_, "a.txt", "one\nbase\nthree\n");
  team_.commit_all(game_, "Base");
  // A merge that conflicts exits with an error, which would end the command chain as failed, hence
  // the "|| true". The merge runs on main, so "mine" is the current side.
  team_.sh(game_, "git checkout -q -b other && printf 'one\\ntheirs\\nthree\\n' > a.txt && git commit -qam Theirs"
                  " && git checkout -q main && printf 'one\\nmine\\nthree\\n' > a.txt && git commit -qam Mine"
                  " && (git merge -q other >/dev/null 2>&1 || true)");
  context::Context context = team_.open(game_);
  // Git keeps the sides of a conflict in numbered stages of its index: 1 is the common base, 2 the
  // current branch and 3 the branch being merged. A revision such as ":2" stands for the file at
  // that stage.
  EXPECT_EQ(compare(context, "a.txt", std::string(":2"), std::string(":3")).value(),
            diff("@@ -1,3 +1,3 @@\n one\n-mine\n+theirs\n three\n"));
  EXPECT_EQ(compare(context, "a.txt", std::string(":1"), std::string(":2")).value(),
            diff("@@ -1,3 +1,3 @@\n one\n-base\n+mine\n three\n"));
  EXPECT_FALSE(compare(context, "a.txt", std::string(":4"), std::string(":2")).has_value()) << "no such side";
}

TEST_F(Comparing, WhatIsNotComparedAsLines) {
  std::string limit(kLargestCompared, 'a');
  // A line feed at index 99, 199 and so on cuts the text into lines of 100 bytes, so that its size
  // alone can keep it from being compared.
  for (std::size_t at = 99; at < limit.size(); at += 100) limit[at] = '\n';
  team_.write(game_, "limit.txt", limit);
  // One byte more than the limit. The limit itself is still compared, as the two checks on these
  // files show.
  team_.write(game_, "over.txt", limit + "b");
  // The length is given because a string built from the bare literal would end at the NUL byte.
  team_.write(game_, "saved-nul.txt", std::string("x\0y\n", 4));
  team_.commit_all(game_, "Big");
  // The NUL byte sits at index 8000, the first position after the 8000 bytes that are looked at.
  team_.write(game_, "late-nul.txt", std::string(8000, 'x') + std::string(1, '\0') + "\n");
  // The folder's copies become short, so for over.txt it is the saved side alone that is too
  // large.
  team_.write(game_, "limit.txt", "short\n");
  team_.write(game_, "over.txt", "short\n");
  team_.write(game_, "early-nul.txt", std::string("x\0y\n", 4));
  context::Context context = team_.open(game_);
  const std::string head = "HEAD";
  EXPECT_TRUE(std::holds_alternative<compared::Diff>(compare(context, "limit.txt", head, std::string()).value()));
  EXPECT_EQ(compare(context, "over.txt", head, std::string()).value(), Compared(compared::NotText{}));
  EXPECT_EQ(compare(context, "early-nul.txt", std::nullopt, std::string()).value(), Compared(compared::NotText{}));
  // git's own test finds a saved file with NUL bytes binary; a NUL byte
  // past the first 8000 is left to that test, which passes it as text.
  EXPECT_EQ(compare(context, "saved-nul.txt", std::nullopt, head).value(), Compared(compared::NotText{}));
  EXPECT_TRUE(std::holds_alternative<compared::Diff>(compare(context, "late-nul.txt", std::nullopt, std::string()).value()));

  // A large file's object on this computer is never text, whatever it holds.
  const std::string text = "plain words\n";
  std::string pointer = testing::lfs_pointer_of(text);
  // In a pointer the version line takes 43 bytes with its line feed and "oid sha256:" takes 11, so
  // the 64 hex digits of the id start at offset 54.
  std::string oid = pointer.substr(54, 64);
  // Git LFS stores an object under two folders named after the first two pairs of its id's digits.
  // Writing the file there by hand has the effect of a finished download.
  team_.write(game_, ".git/lfs/objects/" + oid.substr(0, 2) + "/" + oid.substr(2, 2) + "/" + oid, text);
  team_.write(game_, "words.bin", pointer);
  EXPECT_EQ(compare(context, "words.bin", std::nullopt, std::string()).value(), Compared(compared::NotText{}));
}

TEST_F(Comparing, TheFolderWorkAgainstWhereItLeftMain) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  team_.sh(ana, "git checkout -q -b work");
  team_.write(ana, "readme.txt", "A game.\nWith a cave.\n");
  team_.commit_all(ana, "Cave");
  // Left uncommitted and untracked on purpose: the work is compared as it stands in the folder,
  // saved or not.
  team_.write(ana, "new.txt", "new\n");
  // Main moves on; the work's base stays where it left.
  team_.write(ben, "readme.txt", "A bigger game.\n");
  team_.commit_all(ben, "Bigger");
  team_.sh(ben, "git push -q origin main");
  team_.sh(ana, "git fetch -q origin");

  context::Context context = team_.open(ana);
  EXPECT_TRUE(compare_work(context, {}).value().empty());
  // Had the newer main been the base, the diff of readme.txt would remove "A bigger game.", a line
  // Ana's work never had.
  std::vector<Changed> mine = compare_my_work(context).value();
  std::vector<Changed> expected = {{"readme.txt", diff("@@ -1 +1,2 @@\n A game.\n+With a cave.\n")},
                                   {"new.txt", diff("@@ -0,0 +1 @@\n+new\n")}};
  EXPECT_EQ(mine, expected);

  // Without a main ref every file is compared with an empty one.
  fs::path lone = team_.lone("lone");
  team_.sh(lone, "git checkout -q -b solo && git branch -q -D main");
  context::Context solo = team_.open(lone);
  EXPECT_EQ(compare_work(solo, {"readme.txt"}).value(),
            (std::vector<Changed>{{"readme.txt", diff("@@ -0,0 +1 @@\n+A game.\n")}}));
}

}  // namespace
}  // namespace tarnel::verbs::versions
