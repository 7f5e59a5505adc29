/*
 * Puts the read-only questions of Git to real repositories and compares the answers with git's own
 * output or with states set up by hand. The fixture starts from one commit of a three-line file
 * and can bring about a merge that stops on a clash, which the tests on unfinished operations
 * build on. Others ask about revisions and ancestry, unmerged paths, and status lists whose file
 * names hold tabs, line feeds, quotes or bytes that are not UTF-8. Where a question can fail, the
 * tests also fix whether that gives a plain "no" or an error.
 */
#include <gtest/gtest.h>

#include "git/git.h"
#include "support/git_print.h"
#include "support/git_sandbox.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;

class GitQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    repo_ = sandbox_.init("repo");
    sandbox_.write(repo_, "story.txt", "one\ntwo\nthree\n");
    sandbox_.commit_all(repo_, "first");
  }
  Git git() const { return Git(repo_, false); }
  // The first 40 characters are the SHA-1 id, without the line feed after it.
  std::string head() const { return sandbox_.sh(repo_, "git rev-parse HEAD").substr(0, 40); }
  // Two branches that change one line of story.txt each way, and a merge
  // of the other one that stops on the clash.
  void clash_on_story() {
    // Leaves main checked out with the merge unfinished. Both branches change the second line from
    // the same first commit, so git cannot join them and the merge command must fail; a test that
    // needs a clean state has to abort it.
    sandbox_.sh(repo_, "git checkout -q -b other");
    sandbox_.write(repo_, "story.txt", "one\nTWO there\nthree\n");
    sandbox_.commit_all(repo_, "there");
    sandbox_.sh(repo_, "git checkout -q main");
    sandbox_.write(repo_, "story.txt", "one\nTWO here\nthree\n");
    sandbox_.commit_all(repo_, "here");
    EXPECT_FALSE(sandbox_.try_sh(repo_, "git merge other"));
  }
  GitSandbox sandbox_;
  fs::path repo_;
};

TEST_F(GitQueries, RevisionsCommitsTreesAndAncestry) {
  std::string first = head();
  EXPECT_TRUE(git().exists("HEAD").value());
  EXPECT_TRUE(git().exists("main").value());
  EXPECT_FALSE(git().exists("no-such-branch").value());
  EXPECT_EQ(git().sha("main").value(), first);
  EXPECT_EQ(git().tree("HEAD").value(), sandbox_.sh(repo_, "git rev-parse HEAD^{tree}").substr(0, 40));
  // Asking for the id of an unknown name is an error with git's words in its details, while exists
  // answers the same kind of name with false.
  auto missing = git().sha("nowhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Something went wrong running \"git rev-parse\".");
  EXPECT_FALSE(missing.error().details().empty());

  sandbox_.write(repo_, "more.txt", "x");
  sandbox_.commit_all(repo_, "second");
  EXPECT_TRUE(git().is_ancestor(first, "HEAD").value());
  EXPECT_FALSE(git().is_ancestor("HEAD", first).value());
  // An unknown name makes the answer false here, not an error.
  EXPECT_FALSE(git().is_ancestor("nothing", "HEAD").value());
  // A tree is not a commit.
  EXPECT_FALSE(git().exists(git().tree("HEAD").value()).value());
}

// Walks through the states one after another, each step relying on what the last one left. When
// marks of two operations are present, the merge is reported before the rebase.
TEST_F(GitQueries, BusyStatesInTheirOrder) {
  EXPECT_EQ(git().busy().value(), std::nullopt);
  clash_on_story();
  EXPECT_EQ(git().busy().value(), "merge");
  // A merge left over during a rebase step still reads as a merge first.
  fs::create_directories(repo_ / ".git" / "rebase-apply");
  EXPECT_EQ(git().busy().value(), "merge");
  // The abort clears git's own merge state but not the folder made by hand, so the rebase hidden
  // behind the merge now shows.
  sandbox_.sh(repo_, "git merge --abort");
  EXPECT_EQ(git().busy().value(), "rebase");
  fs::remove_all(repo_ / ".git" / "rebase-apply");
  // Git keeps a rebase in one of two folders, depending on how it applies the commits, so both
  // must be recognised.
  fs::create_directories(repo_ / ".git" / "rebase-merge");
  EXPECT_EQ(git().busy().value(), "rebase");
  fs::remove_all(repo_ / ".git" / "rebase-merge");
  EXPECT_EQ(git().busy().value(), std::nullopt);

  // The picked commit changes the line that main has changed too, so it stops on the same clash as
  // the merge did.
  EXPECT_FALSE(sandbox_.try_sh(repo_, "git cherry-pick other"));
  EXPECT_EQ(git().busy().value(), "cherry-pick");
  sandbox_.sh(repo_, "git cherry-pick --abort");
  // HEAD~1 is now the commit that wrote "TWO here". Undoing it needs that line as it was, but this
  // commit has turned it into "TWO again", so the revert stops halfway.
  sandbox_.write(repo_, "story.txt", "one\nTWO again\nthree\n");
  sandbox_.commit_all(repo_, "again");
  EXPECT_FALSE(sandbox_.try_sh(repo_, "git revert --no-edit HEAD~1"));
  EXPECT_EQ(git().busy().value(), "revert");
}

// The state folder lies in the top folder's .git, so looking below "sub" would miss it. The path
// must come back joined to the repository, whichever folder was asked from.
TEST_F(GitQueries, BusyFromASubfolderUsesTheGitFolder) {
  fs::create_directories(repo_ / "sub");
  fs::create_directories(repo_ / ".git" / "rebase-merge");
  EXPECT_EQ(Git(repo_ / "sub", false).busy().value(), "rebase");
  EXPECT_EQ(Git(repo_ / "sub", false).git_path("rebase-merge").value(), repo_ / ".git" / "rebase-merge");
}

TEST_F(GitQueries, UnmergedPathsWithTheirStages) {
  EXPECT_TRUE(git().unmerged().value().empty());
  // One file is removed on main and changed on the other branch, and one is changed on both, which
  // gives two different sets of stages. The second name has a tab and a letter outside ASCII,
  // which git would quote in its usual output.
  sandbox_.write(repo_, "doomed.txt", "a\n");
  sandbox_.write(repo_, "tab\there \u00e9.txt", "a\n");
  sandbox_.commit_all(repo_, "more");
  sandbox_.sh(repo_, "git checkout -q -b other");
  sandbox_.write(repo_, "doomed.txt", "changed there\n");
  sandbox_.write(repo_, "tab\there \u00e9.txt", "there\n");
  sandbox_.commit_all(repo_, "there");
  sandbox_.sh(repo_, "git checkout -q main");
  sandbox_.sh(repo_, "git rm -q doomed.txt");
  sandbox_.write(repo_, "tab\there \u00e9.txt", "here\n");
  sandbox_.commit_all(repo_, "here");
  EXPECT_FALSE(sandbox_.try_sh(repo_, "git merge other"));

  Unmerged unmerged = git().unmerged().value();
  EXPECT_EQ(unmerged.files(), (std::vector<std::string>{"doomed.txt", "tab\there \u00e9.txt"}));
  // Bit n stands for stage n: 1 is the common base, 2 our side, 3 theirs. The removed file has no
  // stage 2, so bits 1 and 3 give 0b1010; the file changed on both sides has all three, 0b1110.
  EXPECT_EQ(unmerged.get("doomed.txt")->bits, 0b1010);
  EXPECT_EQ(unmerged.get("tab\there \u00e9.txt")->bits, 0b1110);
}

TEST_F(GitQueries, StatusEntriesKeepOddNamesWhole) {
  const std::vector<std::string> odd = {"tab\there.txt", "line\nfeed.txt", "\"quoted\".txt",
                                        "caf\u00e9 \u65e5\u672c.txt", "back\\slash.txt"};
  for (const std::string& name : odd) sandbox_.write(repo_, "new/" + name, "x");
  sandbox_.write(repo_, "story.txt", "changed\n");
  // git mv stages the rename with the old content, while the edit made just before stays unstaged.
  // That gives R for the index and M for the working tree, in one entry under the new name; the
  // old name must not turn up as an entry of its own.
  sandbox_.sh(repo_, "git mv story.txt 'moved story.txt'");

  std::vector<StatusEntry> entries = git().status_entries().value();
  std::vector<StatusEntry> expected = {{"RM", "moved story.txt", false}};
  std::vector<std::string> sorted = odd;
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) expected.push_back({"??", "new/" + name, true});
  // git lists tracked changes first, then the untracked files in its order.
  ASSERT_EQ(entries.size(), expected.size());
  EXPECT_EQ(entries.front(), expected.front());
  // Both sides are sorted by path before they are compared, so the test does not depend on the
  // order git gives untracked files.
  std::vector<StatusEntry> untracked(entries.begin() + 1, entries.end());
  std::sort(untracked.begin(), untracked.end(),
            [](const StatusEntry& a, const StatusEntry& b) { return a.path < b.path; });
  EXPECT_EQ(untracked, std::vector<StatusEntry>(expected.begin() + 1, expected.end()));

  auto with_option = git().status_entries("--no-optional-locks").value();
  EXPECT_EQ(with_option.size(), entries.size());
}

TEST_F(GitQueries, NamesThatAreNotUtf8KeepTheirBytes) {
  // In Latin-1 the byte e9 is a whole letter, but alone it is not valid UTF-8. The path must keep
  // that byte, or it would no longer open the file on disk.
  const std::string latin1 = "caf\xe9.txt";
  sandbox_.write(repo_, latin1, "x");
  std::vector<StatusEntry> entries = git().status_entries().value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, latin1);
  EXPECT_TRUE(fs::exists(repo_ / entries[0].path));
  sandbox_.commit_all(repo_, "latin-1 name");
  // The names come back split at zero bytes, unquoted, in the index's byte order: "c" before "s".
  EXPECT_EQ(git().zlist({"ls-files", "-z"}).value(), (std::vector<std::string>{latin1, "story.txt"}));
}

TEST_F(GitQueries, StatusFailsOutsideARepository) {
  // The sandbox's root lies above the repository, so git finds none there. That must be an error,
  // since an empty list would read as a folder with no changes.
  auto entries = Git(sandbox_.root(), false).status_entries();
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error().message(), "Something went wrong running \"git status\".");
}

}  // namespace
}  // namespace tarnel::git
