#include "verbs/unsaved_commit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "git/git.h"
#include "support/git_sandbox.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;

// What is expected to record the folder: the commit made here from HEAD's
// trees (one parent), git's own stash (HEAD and its index as parents), or
// nothing at all, since there is nothing to record or the stash refuses.
enum class Made { Here, ByStash, Nothing, StashRefuses };

struct Case {
  std::string_view name;
  std::string_view change;  // a shell line run in the committed game
  Made made;
};

void PrintTo(const Case& one, std::ostream* out) { *out << one.name; }

// Whatever made it, the commit's tree is the one "git stash create" records
// for the same folder, and nothing the folder, the index or the stash list
// hold has moved.
class UnsavedCommit : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }

  // A game with nested folders, an executable, a link, a file through a
  // clean filter and a name git reads quoted.
  fs::path game() {
    fs::path repo = sandbox_.init("game");
    sandbox_.sh(repo,
                "git config user.name Ada && git config user.email ada@example.com && "
                "git config filter.upper.clean 'tr a-z A-Z' && git config filter.upper.smudge cat");
    sandbox_.write(repo, "readme.txt", "A game.\n");
    sandbox_.write(repo, "levels/one/a.txt", "a\n");
    sandbox_.write(repo, "levels/one/b.txt", "b\n");
    sandbox_.write(repo, "levels/two/c.txt", "c\n");
    sandbox_.write(repo, "tools/run.sh", "echo run\n");
    sandbox_.write(repo, "art/x.up", "X\n");
    sandbox_.write(repo, ".gitattributes", "*.up filter=upper\n");
    sandbox_.write(repo, "\"quoted\".txt", "q\n");
    sandbox_.sh(repo, "chmod +x tools/run.sh && ln -s readme.txt link");
    sandbox_.commit_all(repo, "Begin the game");
    return repo;
  }

  std::string tree_of(const fs::path& repo, const std::string& commit) {
    return sandbox_.sh(repo, "git rev-parse '" + commit + "^{tree}'");
  }

  testing::GitSandbox sandbox_;
};

TEST_P(UnsavedCommit, RecordsWhatTheStashRecords) {
  const Case& one = GetParam();
  fs::path repo = game();
  sandbox_.sh(repo, std::string(one.change));
  git::Git git(repo, false);
  std::string before =
      sandbox_.sh(repo, "git status --porcelain=v2 -z --untracked-files=all; git ls-files -s");

  std::string tip = unsaved_commit(git, git.status_entries().value()).value();

  EXPECT_EQ(
      sandbox_.sh(repo, "git status --porcelain=v2 -z --untracked-files=all; git ls-files -s"),
      before);
  EXPECT_EQ(sandbox_.sh(repo, "git stash list"), "");
  if (one.made == Made::StashRefuses) {
    EXPECT_EQ(tip, "HEAD");
    EXPECT_FALSE(sandbox_.try_sh(repo, "git stash create"));
    return;
  }
  std::string stash = sandbox_.sh(repo, "git stash create");
  if (one.made == Made::Nothing) {
    EXPECT_EQ(tip, "HEAD");
    EXPECT_EQ(stash, "");
    return;
  }
  ASSERT_NE(tip, "HEAD");
  ASSERT_NE(stash, "");
  EXPECT_EQ(tree_of(repo, tip), tree_of(repo, stash.substr(0, stash.find('\n'))));
  std::string parents = sandbox_.sh(repo, "git rev-list --parents -n 1 " + tip);
  std::size_t count = static_cast<std::size_t>(std::ranges::count(parents, ' '));
  EXPECT_EQ(count, one.made == Made::Here ? 1u : 2u) << parents;
  EXPECT_EQ(sandbox_.sh(repo, "git rev-parse " + tip + "^1"),
            sandbox_.sh(repo, "git rev-parse HEAD"));
  // The same folder gives the same commit, not one more object a look.
  if (one.made == Made::Here) {
    EXPECT_EQ(unsaved_commit(git, git.status_entries().value()).value(), tip);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnsavedCommit,
    ::testing::Values(
        Case{"a_file_at_the_top", "echo changed > readme.txt", Made::Here},
        Case{"deep_changes_and_a_folder_emptied",
             "echo x > levels/one/a.txt && rm levels/two/c.txt && echo y >> tools/run.sh",
             Made::Here},
        Case{"a_file_made_executable", "chmod +x readme.txt", Made::Here},
        Case{"an_executable_made_plain_and_changed",
             "chmod -x tools/run.sh && echo more >> tools/run.sh", Made::Here},
        Case{"modes_kept_where_git_ignores_them",
             "git config core.fileMode false && chmod +x readme.txt && echo z >> readme.txt",
             Made::Here},
        Case{"through_the_clean_filter", "echo lower > art/x.up", Made::Here},
        Case{"a_whole_tree_of_folders_gone", "rm readme.txt && rm -r levels", Made::Here},
        Case{"only_new_files",
             "echo new > new.txt && mkdir -p levels/three && echo n > levels/three/d.txt",
             Made::Nothing},
        Case{"a_staged_change", "echo s > readme.txt && git add readme.txt && echo t > readme.txt",
             Made::ByStash},
        Case{"a_staged_change_taken_back_in_the_folder",
             "echo s > readme.txt && git add readme.txt && echo 'A game.' > readme.txt",
             Made::ByStash},
        Case{"a_link_pointed_elsewhere", "rm link && ln -s levels/one/a.txt link", Made::ByStash},
        Case{"a_changed_attributes_file",
             "echo '*.txt filter=upper' >> .gitattributes && echo w > readme.txt", Made::ByStash},
        Case{"a_file_become_a_folder",
             "rm readme.txt && mkdir readme.txt && echo in > readme.txt/in", Made::ByStash},
        Case{"a_name_git_reads_quoted", "echo r > '\"quoted\".txt'", Made::ByStash},
        Case{"a_file_meant_to_be_added", "echo n > new.txt && git add -N new.txt",
             Made::StashRefuses}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnel::verbs
