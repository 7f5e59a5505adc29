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

// With HEAD's tree, the tracked files are read from the index where it
// tells, without a status run; elsewhere git's status runs once, as it
// would on its own. The status put together is git's own either way, and
// a folder that does not split is listed in one part.
TEST_F(StatusInParts, WithHeadsTreeTheStatusIsGitsOwnWhereverTheIndexTells) {
  // Every entry written well before the index, as a save finds them.
  const std::string trusted =
      "git ls-files -z | xargs -0 touch -c -h -d @$(( $(date +%s) - 100 )) && "
      "git update-index -q --refresh >/dev/null || true";
  struct Case {
    std::string name;
    std::string more;
    bool read;
  };
  const Case cases[] = {
      {"entries written before the index", trusted, true},
      {"a change staged", trusted + " && echo s > Assets/B/t.txt && git add Assets/B/t.txt", false},
      {"a file touched", trusted + " && touch -c Props/p.txt", false},
  };
  const fs::path runs = sandbox_.log_git_runs();
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path repo = game("tree-" + std::to_string(++made), c.more);
    std::string listing = sandbox_.sh(repo, "git config -z --list");
    std::string tree = sandbox_.sh(repo, "git rev-parse 'HEAD^{tree}'").substr(0, 40);
    fs::remove(runs);
    ReadStatus read =
        status_in_parts(Git(repo, false), listing, repo / ".git" / "index", tree).value();
    std::string logged = sandbox_.sh(repo, "cat '" + runs.string() + "'");
    EXPECT_EQ(read.entries, Git(repo, false).status_entries().value());
    EXPECT_FALSE(read.entries.empty());
    EXPECT_EQ(logged.find("status") == std::string::npos, c.read) << logged;
  }

  fs::path lone = sandbox_.init("lone");
  sandbox_.sh(lone,
              "mkdir Assets && echo a > Assets/a.txt && echo r > readme.txt && "
              "git add -A && git commit -qm one && " +
                  trusted +
                  " && echo more >> readme.txt && echo n > Assets/n.txt && echo t > t.txt");
  ASSERT_TRUE(untracked_parts(lone).empty());
  std::string tree = sandbox_.sh(lone, "git rev-parse 'HEAD^{tree}'").substr(0, 40);
  ReadStatus read = status_in_parts(Git(lone, false), sandbox_.sh(lone, "git config -z --list"),
                                    lone / ".git" / "index", tree)
                        .value();
  EXPECT_EQ(read.entries, Git(lone, false).status_entries().value());
  EXPECT_EQ(read.entries.size(), 3u);
}

}  // namespace
}  // namespace tarnel::git
