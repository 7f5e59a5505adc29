/*
 * Checks how git's merge-tree answer is read and how merges of two commits are run. The first two
 * tests give the reader hand-made NUL-separated text. The others build real repositories in a
 * sandbox and compare the parsed result with what git holds. The last one runs a handle that keeps
 * answers beside one that does not, and uses the log of git runs to tell which of them asked git.
 */
#include "verbs/merge_tree.h"

#include <gtest/gtest.h>

#include "git/memo.h"
#include "git/merged_refs.h"
#include "git/named_objects.h"
#include "support/git_sandbox.h"
#include "support/test_data.h"

namespace tarnel::verbs {
namespace {

using namespace std::string_literals;
// Forty lower-case hex digits, the shape of a SHA-1 id; the reader checks that shape, so the
// refusal cases below break it one way at a time.
const std::string kTree = "ba6f79a70c8db0456d413ee76e594bbd9c9dafa5";

TEST(ReadMergeTree, ReadsTheTreeAndEachClashingPathOnce) {
  // The s suffix keeps the embedded NULs; a plain literal would end at the first one, and the text
  // would be the tree alone. With names only, each field after the tree is a whole path, so the
  // tab in "f\ttab" belongs to the name.
  auto merged = read_merge_tree(kTree + "\0f\ttab\0other\0f\ttab\0"s, true);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->tree, kTree);
  EXPECT_EQ(merged->clashing, (std::vector<std::string>{"f\ttab", "other"}));

  // Without names only, a field is mode, id and stage, then a tab and the path. Stages 2 and 3 of
  // the same path give one entry. The literal is split after "\0" because "\0100644" would be read
  // as the octal escape \010.
  auto staged = read_merge_tree(kTree + "\0" "100644 abc 2\tline\nfeed\0" "100644 def 3\tline\nfeed\0"s, false);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->clashing, std::vector<std::string>{"line\nfeed"});
}

TEST(ReadMergeTree, StopsAtTheMessagesAndRefusesWhatIsNoAnswer) {
  // The empty field after "a" ends the list of paths. What follows it ("1", "a", "Auto-merging")
  // is message text and must not turn up as clashing paths.
  auto merged = read_merge_tree(kTree + "\0a\0\0" "1\0a\0Auto-merging\0"s, true);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->clashing, std::vector<std::string>{"a"});
  EXPECT_EQ(read_merge_tree("", true), std::nullopt);
  EXPECT_EQ(read_merge_tree(kTree, true), std::nullopt);                  // no NUL after the tree
  EXPECT_EQ(read_merge_tree("not a tree\0a\0"s, true), std::nullopt);
  EXPECT_EQ(read_merge_tree(std::string(40, 'A') + "\0"s, true), std::nullopt);  // upper case
  // Sixty-four digits, the length of a SHA-256 id, pass as well. A tree followed by its NUL and
  // nothing else is a complete answer with no clashes.
  auto sha256 = read_merge_tree(std::string(64, 'a') + "\0"s, true);
  ASSERT_TRUE(sha256);
  EXPECT_TRUE(sha256->clashing.empty());
}

// Names that a line-based reading would quote or cut survive the real git.
TEST(MergeTree, NamesWithTabsLineFeedsAndQuotesComeBackWhole) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GitSandbox sandbox;
  auto repo = sandbox.init("game");
  const std::vector<std::string> names = {"tab\there.txt", "line\nfeed.txt", "\"quoted\".txt"};
  for (const auto& name : names) sandbox.write(repo, name, "a\nb\n");
  sandbox.commit_all(repo, "base");
  sandbox.sh(repo, "git checkout -q -b theirs");
  for (const auto& name : names) sandbox.write(repo, name, "a\nT\n");
  sandbox.commit_all(repo, "theirs");
  sandbox.sh(repo, "git checkout -q main");
  // Both branches rewrite the second line of the same base text, so each of the three files
  // clashes.
  for (const auto& name : names) sandbox.write(repo, name, "a\nM\n");
  sandbox.commit_all(repo, "mine");

  git::Git git(repo, false);
  MergeTreeRun run = merge_tree(git, "main", "theirs", true).value();
  // Code 1 means that the merge ran and found clashes, so there is still a parsed result to look
  // at.
  EXPECT_EQ(run.code, 1);
  ASSERT_TRUE(run.merged);
  std::vector<std::string> clashing = run.merged->clashing;
  std::vector<std::string> expected = names;
  std::sort(clashing.begin(), clashing.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(clashing, expected);

  // Merging main with itself has nothing to combine: code 0, and the resulting tree is main's own.
  MergeTreeRun clean = merge_tree(git, "main", "main", false).value();
  EXPECT_EQ(clean.code, 0);
  ASSERT_TRUE(clean.merged);
  EXPECT_EQ(clean.merged->tree, git.tree("main").value());
}

// Once the memo knows one side holds the other and that side's tree, the
// merge is answered without git, and the answer is git's own; a side that
// holds neither is still merged by git.
TEST(MergeTree, AMergeIntoACommitThatHoldsItIsThatCommitsOwnTree) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GitSandbox sandbox;
  auto repo = sandbox.init("game");
  sandbox.write(repo, "a.txt", "a\n");
  sandbox.commit_all(repo, "base");
  // Both branches start at the base commit. Main then moves on, so it holds shipped; side gets a
  // commit of its own, so neither main nor side holds the other.
  sandbox.sh(repo, "git branch shipped && git branch side");
  sandbox.write(repo, "a.txt", "a\nmine\n");
  sandbox.write(repo, "new.txt", "new\n");
  sandbox.commit_all(repo, "mine");
  sandbox.sh(repo, "git checkout -q side && echo side > side.txt && git add side.txt && git commit -qm side && "
                   "git checkout -q main");
  std::filesystem::path log = sandbox.log_git_runs();

  git::Git fresh(repo, false), kept(repo, false);
  kept.keep_answers(true);
  const std::string shipped = "refs/heads/shipped", side = "refs/heads/side";
  // These two calls fill the memo of the kept handle: first the commits and trees, then which
  // branches HEAD holds. No tree is asked for side.
  ASSERT_TRUE(git::named_objects(kept, {"HEAD^{commit}", shipped + "^{commit}", side + "^{commit}", "HEAD^{tree}",
                                        shipped + "^{tree}"}));
  ASSERT_EQ(git::refs_merged_into(kept, {shipped, side}, "HEAD").value(), std::vector<std::string>{shipped});
  // The questions that filled the memo were logged too; dropping the log leaves only the merges
  // below to be counted.
  std::filesystem::remove(log);
  for (bool name_only : {false, true}) {
    for (auto [ours, theirs] : {std::pair<std::string, std::string>{shipped, "HEAD"}, {"HEAD", shipped}}) {
      SCOPED_TRACE(ours + " " + theirs + (name_only ? " names" : ""));
      MergeTreeRun known = merge_tree(kept, ours, theirs, name_only).value();
      MergeTreeRun asked = merge_tree(fresh, ours, theirs, name_only).value();
      EXPECT_EQ(known.code, asked.code);
      EXPECT_EQ(known.merged, asked.merged);
    }
  }
  // Only the handle that keeps no answers asked git, once a question.
  std::string four;
  // Two values of name_only times two directions make four merges. Had the kept handle asked git
  // as well, there would be eight lines.
  for (int i = 0; i < 4; ++i) four += "merge-tree\n";
  EXPECT_EQ(testing::read_file_text(log), four);
  std::filesystem::remove(log);
  MergeTreeRun apart = merge_tree(kept, "HEAD", side, false).value();
  EXPECT_EQ(apart.merged, merge_tree(fresh, "HEAD", side, false).value().merged);
  // One line from each handle: the memo could not answer for two branches that have grown apart.
  EXPECT_EQ(testing::read_file_text(log), "merge-tree\nmerge-tree\n");
  // The merged tree also has side.txt, which HEAD's tree lacks, so an answer that just gave HEAD's
  // tree would fail here.
  EXPECT_NE(apart.merged->tree, kept.tree("HEAD").value());
}

}  // namespace
}  // namespace tarnel::verbs
