#include "git/status_in_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/git_sandbox.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;

// A folder with what a walk for untracked files can trip on: ignored
// folders with and without tracked files, patterns in a folder's own file
// and taken back, repositories inside the game, links, names with
// wildcards and accents, files beside the folders the walk is split at.
constexpr const char* kGame =
    "mkdir -p Assets/A Assets/B/deep Library/Cache ign_tracked 'we ird' Props && "
    "echo t > Assets/A/t.txt && echo t > Assets/B/t.txt && echo t > ign_tracked/kept.txt && "
    "echo t > top.txt && echo t > Props/p.txt && echo t > Assets/gone.txt && "
    "printf 'Library/\\nign_tracked/\\n*.log\\n!keep.log\\n' > .gitignore && "
    "printf '*.tmp\\n' > Assets/B/.gitignore && "
    "git add -A && git add -f ign_tracked/kept.txt && git commit -qm one && "
    "echo u > Assets/A/u.txt && echo u > Assets/B/deep/u.txt && echo u > Assets/B/x.tmp && "
    "echo u > Library/Cache/c && echo u > ign_tracked/new.txt && echo u > a.log && echo u > "
    "keep.log && "
    "echo u > 'we ird/f*?[x].txt' && echo u > Assets/top_u.txt && echo u > Assets/é.txt && "
    "mkdir -p Assets/empty nested Assets/nest2 && git -C nested init -q && echo n > nested/n.txt "
    "&& "
    "git -C Assets/nest2 init -q && ln -s Assets/A linkdir && ln -s nowhere badlink && "
    "echo m >> Assets/A/t.txt && rm Assets/gone.txt";

class StatusInParts : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }

  fs::path game(const std::string& name, const std::string& more) {
    fs::path repo = sandbox_.init(name);
    sandbox_.sh(repo, kGame);
    if (!more.empty()) sandbox_.sh(repo, more);
    return repo;
  }
  std::vector<StatusEntry> in_parts(const fs::path& repo) {
    std::string listing = sandbox_.sh(repo, "git config -z --list");
    return status_in_parts(Git(repo, false), listing, repo / ".git" / "index").value();
  }

  GitSandbox sandbox_;
};

TEST_F(StatusInParts, TheStatusPutTogetherIsGitsOwn) {
  const std::pair<std::string, std::string> cases[] = {
      {"the folder as it is", ""},
      {"staged changes and a rename",
       "git mv Props/p.txt Props/q.txt && echo s > Assets/B/t.txt && git add Assets/B/t.txt"},
      {"a file turned into a folder", "rm top.txt && mkdir top.txt && echo x > top.txt/inside"},
      {"a clash",
       "git checkout -q -b other && echo o > Props/p.txt && git commit -qam o && "
       "git checkout -q - && echo h > Props/p.txt && git commit -qam h && "
       "(git merge -q other >/dev/null 2>&1 || true)"},
      {"an index of version 4", "git update-index --index-version 4"},
      {"the untracked cache, which only the whole walk keeps",
       "git config core.untrackedCache true && git status >/dev/null"},
      {"a submodule",
       "git -C nested commit -q --allow-empty -m n && "
       "git -c protocol.file.allow=always submodule add -q ./nested nested >/dev/null 2>&1"},
  };
  int made = 0;
  for (const auto& [name, more] : cases) {
    SCOPED_TRACE(name);
    fs::path repo = game("game-" + std::to_string(++made), more);
    std::vector<StatusEntry> parted = in_parts(repo);
    EXPECT_EQ(parted, Git(repo, false).status_entries().value());
    EXPECT_FALSE(parted.empty());
  }
}

TEST_F(StatusInParts, TheFolderSplitsAtFoldersOfItsOwnAndNamesEveryEntryOnce) {
  fs::path repo = game("game", "");
  std::vector<std::string> named;
  for (const std::vector<std::string>& part : untracked_parts(repo))
    named.insert(named.end(), part.begin(), part.end());
  // Folders of folders are split on two levels down; the others are each
  // named beside them, repositories inside the game whole.
  std::vector<std::string> expected = {"Assets/A",         "Assets/B/deep", "Assets/empty",
                                       "Library/Cache",    "Props",         "ign_tracked",
                                       "we ird",           ".gitignore",    "a.log",
                                       "badlink",          "keep.log",      "linkdir",
                                       "nested",           "top.txt",       "Assets/nest2",
                                       "Assets/top_u.txt", "Assets/é.txt",  "Assets/B/.gitignore",
                                       "Assets/B/t.txt",   "Assets/B/x.tmp"};
  for (std::string& path : expected) path = ":(literal)" + path;
  std::ranges::sort(named);
  std::ranges::sort(expected);
  EXPECT_EQ(named, expected);

  // A folder of one folder of files has nothing to split.
  fs::path lone = sandbox_.init("lone");
  sandbox_.write(lone, "Assets/a.txt", "a");
  sandbox_.write(lone, "readme.txt", "r");
  EXPECT_TRUE(untracked_parts(lone).empty());
}

}  // namespace
}  // namespace tarnel::git
