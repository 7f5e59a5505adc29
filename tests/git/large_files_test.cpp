/*
 * Checks when a repository's .gitattributes files count as marking files for Git LFS, whether Git
 * LFS is found, and what a user is told when it is missing. The tests run real git in a sandbox
 * repository, or a fake git script where the program's reply has to be controlled. The answer
 * about tracked attribute files is obtained both with and without the index file, and the two must
 * agree.
 */
#include "git/large_files.h"

#include <gtest/gtest.h>

#include "support/git_sandbox.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;

class LargeFiles : public ::testing::Test {
 protected:
  // A found Git LFS is remembered outside any Git handle, so it is forgotten before and after each
  // test; otherwise a fake git's answer would carry over into the next one.
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    forget_lfs_installed();
    repo_ = sandbox_.init("repo");
  }
  void TearDown() override { forget_lfs_installed(); }
  bool marks() { return marks_large(Git(repo_, false), repo_).value(); }
  GitSandbox sandbox_;
  fs::path repo_;
};

TEST_F(LargeFiles, ALineMarksLargeFilesOnlyWhenAnAttributeAfterThePatternSaysSo) {
  struct Case {
    std::string text;
    bool marks;
  };
  // The first word of a line is its pattern, so a lone "filter=lfs" marks nothing, and "lfsx"
  // shows that the whole value has to match.
  const Case cases[] = {
      {"*.psd filter=lfs diff=lfs merge=lfs -text\n", true},
      {"   *.psd\t-text filter=lfs\r\n", true},
      {"# *.psd filter=lfs\n", false},
      {"*.psd filter=lfsx\n", false},
      {"filter=lfs\n", false},
      {"*.png binary\n*.wav diff=lfs\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    sandbox_.write(repo_, ".gitattributes", c.text);
    EXPECT_EQ(marks(), c.marks) << c.text;
  }
}

TEST_F(LargeFiles, OnlyTrackedAttributeFilesBelowTheTopCount) {
  sandbox_.write(repo_, "art/.gitattributes", "*.psd filter=lfs\n");
  EXPECT_FALSE(marks());
  sandbox_.commit_all(repo_, "attributes in a folder");
  EXPECT_TRUE(marks());
  // With --cached the file stays on disk and leaves only the index, so this shows that being
  // tracked decides.
  sandbox_.sh(repo_, "git rm -q --cached art/.gitattributes");
  EXPECT_FALSE(marks());
  // The top-level file counts even untracked.
  sandbox_.write(repo_, ".gitattributes", "*.wav filter=lfs\n");
  EXPECT_TRUE(marks());
}

// Read from the index file, the tracked files are git's own in every state
// above and in a version 4 index, with no run of git; a split index is left
// to git to list.
TEST_F(LargeFiles, TheIndexTellsTheTrackedAttributeFilesAsGitDoes) {
  fs::path runs = sandbox_.log_git_runs();
  // Each call of from_index overwrites this, so a check of it speaks of the latest call alone.
  bool listed_by_git = false;
  auto from_index = [&] {
    std::string listing = sandbox_.sh(repo_, "git config -z --list");
    // The log is cleared after the settings are listed and read before marks() runs, so it holds
    // only the runs of the call given the index.
    fs::remove(runs);
    bool marked = marks_large(Git(repo_, false), repo_, listing, repo_ / ".git" / "index").value();
    listed_by_git =
        fs::exists(runs) &&
        sandbox_.sh(repo_, "cat " + runs.string()).find("ls-files") != std::string::npos;
    EXPECT_EQ(marked, marks());
    return marked;
  };
  sandbox_.write(repo_, "readme.txt", "A game.\n");
  sandbox_.write(repo_, "art/.gitattributes", "*.psd filter=lfs\n");
  sandbox_.sh(repo_, "git add readme.txt");
  EXPECT_FALSE(from_index());
  EXPECT_FALSE(listed_by_git);
  sandbox_.commit_all(repo_, "attributes in a folder");
  EXPECT_TRUE(from_index());
  sandbox_.sh(repo_, "git update-index --index-version 4");
  EXPECT_TRUE(from_index());
  EXPECT_FALSE(listed_by_git);
  sandbox_.sh(repo_, "git rm -q --cached art/.gitattributes");
  EXPECT_FALSE(from_index());
  sandbox_.sh(repo_, "git add art/.gitattributes && git update-index --split-index");
  EXPECT_TRUE(from_index());
  EXPECT_TRUE(listed_by_git);
}

TEST_F(LargeFiles, InstalledIsRememberedOnlyOnceFound) {
  sandbox_.fake_git("exit 1");
  Git git(repo_, false);
  EXPECT_FALSE(lfs_installed(git).value());
  sandbox_.fake_git("echo 'git-lfs/3.3.0'");
  EXPECT_TRUE(lfs_installed(git).value());
  // The failure before was asked again, but the success now outlasts a git that fails.
  sandbox_.fake_git("exit 1");
  EXPECT_TRUE(lfs_installed(git).value());
}

TEST_F(LargeFiles, TheInstallHintNamesTheFirstPackageManagerInItsOwnOrder) {
  fs::path a = sandbox_ / "a", b = sandbox_ / "b";
  fs::create_directories(a / "dnf");  // a folder is no program
  fs::create_directories(b);
  testing::ScratchFolder::write_file(a / "apt-get", "");
  testing::ScratchFolder::write_file(b / "brew", "");
  // The folder with apt-get comes first in PATH, yet brew is named: the order of managers outranks
  // the order of folders.
  sandbox_.env().set("PATH", a.string() + ":" + b.string());
  EXPECT_EQ(lfs_install_hint(), "Install it with: brew install git-lfs");
  sandbox_.env().set("PATH", a.string());
  EXPECT_EQ(lfs_install_hint(), "Install it with: sudo apt-get install git-lfs");
  sandbox_.env().unset("PATH");
  EXPECT_EQ(lfs_install_hint(), "Install it from https://git-lfs.com");

  // PATH is still unset here, so the first hint is the general one.
  TarnelError error = git_lfs_missing_error("Git LFS is missing.");
  EXPECT_EQ(error.kind(), ErrorKind::NoGitLfs);
  EXPECT_EQ(error.hints(), (std::vector<std::string>{"Install it from https://git-lfs.com",
                                                     "Nothing else needs setting up. Then run this again."}));
}

}  // namespace
}  // namespace tarnel::git
