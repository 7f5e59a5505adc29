/*
 * Holds tracked_status, which tells the state of tracked files from the index and HEAD's tree,
 * against what git itself reports. Each case commits the same small game in a new repository,
 * changes it with a shell line, asks tracked_status and only then runs git status, comparing
 * records and the index file before and after. A second test covers a missing index and a tree
 * that is not HEAD's.
 */
#include "git/tracked_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/git.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "support/git_sandbox.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;

// Files committed a while ago, as a save finds the files of the save
// before: every entry was written well before the index.
constexpr const char* kGame =
    "mkdir -p Assets/A Assets/B && echo a > Assets/A/a.txt && echo b > Assets/B/b.txt && "
    "echo c > Assets/B/c.txt && echo top > top.txt && ln -s top.txt link && "
    "touch -h -d @$(( $(date +%s) - 100 )) Assets/A/a.txt Assets/B/b.txt Assets/B/c.txt top.txt "
    "link && git add -A && git commit -qm one";

// An entry that git cannot trust to match: written (refreshed) with a time
// after the index's own.
constexpr const char* kUntrusted =
    "touch -d @$(( $(date +%s) + 1000 )) Assets/A/a.txt && git update-index -q --refresh";

struct Case {
  std::string name;
  std::string shell;  // run after kGame
  bool answers;
  // Whether git's own status run rewrites the index; compared only where an answer is expected.
  bool index_written = false;
};

class TrackedStatus : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }

  // The index as it stood at one moment. The time is kept beside the bytes so that a rewrite with
  // equal content still counts as a write.
  struct IndexFile {
    std::string bytes;
    std::int64_t modified_ns = 0;
    friend bool operator==(const IndexFile&, const IndexFile&) = default;
  };
  // Both reads are unwrapped at once, so the repository must already have an index.
  static IndexFile index_file(const fs::path& repo) {
    return {platform::read_file(repo / ".git" / "index").value(),
            platform::status_no_follow(repo / ".git" / "index").value().modified_ns};
  }

  testing::GitSandbox sandbox_;
};

// git's own status is the oracle: where the index answers, its records are
// git's, and git writes the index exactly where it is said to; where the
// folder holds what only git's reading of a file can tell, it declines.
TEST_F(TrackedStatus, AnswersAsGitsStatusWhereTheIndexTellsAndDeclinesElsewhere) {
  const std::string future = "$(( $(date +%s) + 1000 ))";
  // A change of size proves an edit without reading the file: "a" and its newline are 2 bytes, and
  // appending "more" makes 7. Writing "z" over "a" leaves 2 bytes and only a new time, which
  // cannot tell an edit from a touch, so that case declines.
  const Case cases[] = {
      {"nothing changed", "true", true},
      {"a new file only", "echo u > Assets/new.txt", true},
      {"edits that change sizes, a link pointed elsewhere",
       "echo more >> Assets/A/a.txt && ln -sfn Assets/A/a.txt link", true},
      {"a file and a whole folder deleted", "rm top.txt && rm -r Assets/B", true},
      {"a folder's file under a file now", "rm -r Assets/B && echo f > Assets/B", true},
      {"an index of version 4", "git update-index --index-version 4 && echo more >> top.txt", true},
      {"an untrusted entry changed in size",
       std::string(kUntrusted) + " && echo more >> Assets/A/a.txt", true, true},
      {"an untrusted entry as it was", kUntrusted, false},
      {"an edit of the same size", "echo z > Assets/A/a.txt", false},
      {"a file touched", "touch top.txt", false},
      {"a file made executable", "chmod +x top.txt", false},
      {"a file turned into a folder", "rm top.txt && mkdir top.txt && echo x > top.txt/in", false},
      {"a file turned into a link", "rm top.txt && ln -s Assets/A/a.txt top.txt", false},
      {"a folder moved and linked to", "mv Assets/B Bcopy && ln -s ../Bcopy Assets/B", false},
      {"a change staged", "echo more >> top.txt && git add top.txt", false},
      {"an intent to add", "echo n > n.txt && git add -N n.txt", false},
      {"a file marked unchanged",
       "git update-index --assume-unchanged top.txt && echo more >> top.txt", false},
      {"a clash",
       "git checkout -q -b other && echo o > top.txt && git commit -qam o && git checkout -q - && "
       "echo h > top.txt && git commit -qam h && (git merge -q other >/dev/null 2>&1 || true)",
       false},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path repo = sandbox_.init("game-" + std::to_string(++made));
    sandbox_.sh(repo, kGame);
    sandbox_.sh(repo, c.shell);
    // Read after the case's shell line, because the clash case makes commits of its own and so
    // moves HEAD. The cut to 40 characters drops the newline after the id.
    std::string head_tree = sandbox_.sh(repo, "git rev-parse 'HEAD^{tree}'").substr(0, 40);
    IndexFile before = index_file(repo);
    // The namespace is spelled out because the fixture has the same name as the result type and
    // would be found first.
    std::optional<git::TrackedStatus> read =
        tracked_status(repo, repo / ".git" / "index", head_tree);
    // tracked_status must leave the index alone even where it reports that git would write it.
    EXPECT_EQ(index_file(repo), before);
    // Has to come after the check above: git status may refresh the index, which would change both
    // what tracked_status reads and what is compared. Untracked files are left out, as the records
    // cover tracked ones only.
    std::vector<std::string> records =
        Git(repo, false).zlist({"status", "--porcelain=v1", "-z", "--untracked-files=no"}).value();
    ASSERT_EQ(read.has_value(), c.answers);
    if (!read) continue;
    EXPECT_EQ(read->records, records);
    EXPECT_EQ(read->index_written, c.index_written);
    // By now git's status has run, so a difference from the first reading is git's own write.
    EXPECT_EQ(index_file(repo) != before, c.index_written);
  }
}

TEST_F(TrackedStatus, AnotherTreeOrNoIndexIsLeftToGit) {
  fs::path repo = sandbox_.init("game");
  // Nothing has been added yet, so there is no index to read; the same call after the commit meets
  // an index, but one for another tree.
  EXPECT_FALSE(tracked_status(repo, repo / ".git" / "index", std::string(40, '0')));
  sandbox_.sh(repo, kGame);
  EXPECT_FALSE(tracked_status(repo, repo / ".git" / "index", std::string(40, '0')));
  std::string head_tree = sandbox_.sh(repo, "git rev-parse 'HEAD^{tree}'").substr(0, 40);
  // The same repository answers once the tree is right, so the refusal just before came from the
  // tree id alone.
  EXPECT_TRUE(tracked_status(repo, repo / ".git" / "index", head_tree));
}

}  // namespace
}  // namespace tarnel::git
