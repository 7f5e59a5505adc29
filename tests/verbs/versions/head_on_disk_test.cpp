/*
 * Checks that the current branch can be read from git's own files without running git. Each case
 * puts a copy of a small repository into one state and calls branch_on_disk with two folders, the
 * one that holds HEAD and the one that holds the shared refs. Where it gives an answer, that
 * answer is compared with what git reports for the same copy.
 */
#include "verbs/versions/head_on_disk.h"

#include <gtest/gtest.h>

#include "support/git_sandbox.h"
#include "text/text.h"

namespace tarnel::verbs::versions {
namespace {

namespace fs = std::filesystem;

// HEAD read from git's files, next to what "git symbolic-ref -q --short
// HEAD" says: where the files are read the answer is git's, and whatever git
// would weigh otherwise is left to git.
class BranchOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    repo_ = sandbox_.init("game");
    sandbox_.write(repo_, "a.txt", "one\n");
    sandbox_.commit_all(repo_, "first");
  }
  // Git exits with an error when HEAD is detached, so the command is tried first and a failure
  // becomes an empty answer. Only then is the name read.
  std::optional<std::string> git_says(const fs::path& folder) {
    if (!sandbox_.try_sh(folder, "git symbolic-ref -q --short HEAD >/dev/null"))
      return std::nullopt;
    return std::string(text::trim(sandbox_.sh(folder, "git symbolic-ref -q --short HEAD")));
  }

  testing::GitSandbox sandbox_;
  fs::path repo_;
};

TEST_F(BranchOnDisk, ReadsWhatGitSaysOrLeavesItToGit) {
  struct Case {
    std::string name;
    std::string line;  // run in a fresh copy of the repository
    bool read;         // the files tell it without git
  };
  // The cases marked false are those where the plain branch name may not be git's answer. With a
  // tag called "main", for instance, git shortens the branch to "heads/main" to tell them apart.
  const std::vector<Case> cases = {
      {"on main", "true", true},
      {"on a branch with a slash", "git checkout -q -b ana/cave", true},
      {"detached", "git checkout -q --detach", true},
      {"on a branch with no commit yet", "git checkout -q --orphan fresh", true},
      {"a branch packed away", "git checkout -q -b packed && git pack-refs --all --prune", true},
      {"a tag of the branch's name", "git tag main", false},
      {"a packed tag of the branch's name", "git tag main && git pack-refs --all --prune", false},
      {"a ref of the branch's name under refs/", "git update-ref refs/main HEAD", false},
      {"a file of the branch's name in git's folder", "git checkout -q -b config", false},
      {"a branch that is itself a symbolic ref",
       "git symbolic-ref refs/heads/alias refs/heads/main && git symbolic-ref HEAD "
       "refs/heads/alias",
       false},
      {"HEAD naming something besides a branch", "git symbolic-ref HEAD refs/remotes/origin/main",
       false},
      {"refs kept in a table", "mkdir .git/reftable", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Copies are numbered because the case names hold spaces and slashes. A fresh copy also keeps
    // one case's refs out of the next.
    const fs::path copy = sandbox_ / ("case-" + std::to_string(i));
    sandbox_.sh(repo_, "cp -a . " + testing::shell_quote(copy.string()));
    sandbox_.sh(copy, c.line);
    // Two levels of optional: the outer one is empty when the files do not settle the matter, the
    // inner one when HEAD is detached and there is no branch.
    const std::optional<std::optional<std::string>> read =
        branch_on_disk(copy / ".git", copy / ".git");
    EXPECT_EQ(read.has_value(), c.read);
    if (read) {
      EXPECT_EQ(*read, git_says(copy));
    }
  }
}

TEST_F(BranchOnDisk, AWorktreeReadsItsOwnHead) {
  const fs::path other = sandbox_ / "other";
  sandbox_.sh(repo_, "git worktree add -q -b side " + testing::shell_quote(other.string()));
  // A linked worktree has a git folder of its own with its own HEAD, while the branches stay in
  // the main repository's folder. That is why branch_on_disk takes both.
  const fs::path git_folder = text::trim(sandbox_.sh(other, "git rev-parse --absolute-git-dir"));
  EXPECT_EQ(branch_on_disk(git_folder, repo_ / ".git"),
            std::optional<std::optional<std::string>>("side"));
  EXPECT_EQ(git_says(other), "side");
  EXPECT_EQ(branch_on_disk(repo_ / ".git", repo_ / ".git"),
            std::optional<std::optional<std::string>>("main"));
}

}  // namespace
}  // namespace tarnel::verbs::versions
