/*
 * Holds write_root_commits to what git itself does: one call takes a tree and a list of messages
 * and must give back, in the messages' order, the ids that commit-tree gives for them one by one.
 * The fixture makes a fresh repository and a slow reference that runs commit-tree once per
 * message. The tests compare the two over awkward texts, read a log of git runs to bound how many
 * processes a large batch takes, and put a fake git in the way to see that bad answers from
 * fast-import come back as errors.
 */
#include "git/new_commits.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/git_sandbox.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;
using testing::shell_quote;

// Git knows this SHA-1 tree id without the tree being written first, so the commits here need no
// files.
constexpr std::string_view kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// The sandbox fixes the identity and the dates, so commit-tree run by hand
// gives the very ids a batch must give.
class NewCommits : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    repo_ = sandbox_.init("repo");
  }
  // Each message goes through a file, so odd bytes and an empty text reach git without the shell
  // touching them. What git says on standard error is dropped, and the id is cut at its line feed.
  std::vector<std::string> by_commit_tree(const std::vector<std::string>& messages) {
    std::vector<std::string> ids;
    for (const std::string& message : messages) {
      testing::ScratchFolder::write_file(sandbox_ / "message", message);
      std::string id =
          sandbox_.sh(repo_, "git commit-tree " + std::string(kEmptyTree) + " -F " +
                                 shell_quote((sandbox_ / "message").string()) + " 2>/dev/null");
      ids.push_back(id.substr(0, id.find('\n')));
    }
    return ids;
  }
  GitSandbox sandbox_;
  fs::path repo_;
};

TEST_F(NewCommits, EveryCommitIsTheOneCommitTreeMakesAndNoRefMoves) {
  // Texts git stores as they are, and texts it re-encodes (not UTF-8 by its
  // rule, which also turns away non-characters), mixed so that the ones
  // left to commit-tree sit between batched ones.
  std::vector<std::string> messages = {
      "assets/Jar.rbxm\n\nTarnel-Branch: ana/jar\nTarnel-Lock: claimed\n",
      "",
      "no line feed at the end",
      "caf\xe9.png\n",
      "\xc3\x84pfel/\xc3\x96lkanne.png\n",
      "\xef\xbf\xbe.png\n",
      "\xf0\x9f\x8d\xaa cookie.png\n",
      "\xef\xb7\x90.png\n",
      "\xed\xa0\x80.png\n",
      "\xc0\xaf.png\n",
      "\xe0\x80\xaf.png\n",
      "\xf4\x90\x80\x80.png\n",
      "\xf0\x9f\xbf\xbe.png\n",
      "cut short \xe2\x82",
      "data 3\nget-mark :1\n",
  };
  // The empty entry must come first: it leaves the config alone, while the second entry sets an
  // encoding that stays set in this repository. A commit made under that setting names its
  // encoding in a header, so the ids differ between rounds and the expected ones are worked out
  // anew in each.
  for (std::string_view encoding : {"", "ISO-8859-1"}) {
    if (!encoding.empty())
      sandbox_.sh(repo_, "git config i18n.commitEncoding " + std::string(encoding));
    Git git(repo_, false);
    auto written = write_root_commits(git, kEmptyTree, messages);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    EXPECT_EQ(*written, by_commit_tree(messages)) << "encoding " << encoding;
  }
  // SetUp commits nothing, so a single line here would be a ref the batch made.
  EXPECT_EQ(sandbox_.sh(repo_, "git for-each-ref"), "");
  EXPECT_TRUE(write_root_commits(Git(repo_, false), kEmptyTree, {}).value().empty());
}

TEST_F(NewCommits, AThousandCommitsTakeThreeGitRuns) {
  fs::path log = sandbox_.log_git_runs();
  std::vector<std::string> messages;
  for (int i = 0; i < 1000; ++i) messages.push_back("prop" + std::to_string(i) + ".png\n");
  auto written = write_root_commits(Git(repo_, false), kEmptyTree, messages);
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_EQ(testing::read_file_text(log), "commit-tree\ncat-file\nfast-import\n");
  // Sorted in a copy, because unique finds only neighbouring duplicates and the check on the last
  // id below needs the messages' order kept.
  std::vector<std::string> sorted = *written;
  std::ranges::sort(sorted);
  EXPECT_EQ(std::ranges::unique(sorted).begin(), sorted.end()) << "two messages gave one commit";
  EXPECT_EQ(sandbox_.sh(repo_, "git cat-file -p " + written->back() + " | tail -1"),
            "prop999.png\n");
}

// fast-import's answer is read, not trusted: each case is a git whose
// fast-import misbehaves, and each ends in git's failure, never in ids.
TEST_F(NewCommits, AFastImportThatFailsOrAnswersWronglyIsAnError) {
  // Looked up before fake_git is called, since the fake script hands its other commands to this
  // path and must not end up calling itself.
  std::string real = sandbox_.sh(repo_, "command -v git");
  real.pop_back();
  struct Case {
    std::string_view fast_import;
    std::string_view said;
  } cases[] = {
      {"echo 'fatal: the disk is full' >&2; exit 128", "fatal: the disk is full"},
      {"echo 0123456789012345678901234567890123456789", "0123456789012345678901234567890123456789"},
      {"printf 'not an id\\nnor this\\n'", "not an id"},
  };
  for (const Case& c : cases) {
    // Blanks around the joined arguments let fast-import match as a whole word in any position.
    // The script reads its input to the end before it misbehaves, so the case tests the answer and
    // not a broken pipe. The second case gives one well-formed id for three messages, so a count
    // that is too small must fail as well.
    sandbox_.fake_git("case \" $* \" in *\" fast-import \"*) cat >/dev/null; " +
                      std::string(c.fast_import) + ";; *) exec " + shell_quote(real) +
                      " \"$@\";; esac");
    auto written = write_root_commits(Git(repo_, false), kEmptyTree, {"a\n", "b\n", "c\n"});
    ASSERT_FALSE(written.has_value()) << c.fast_import;
    EXPECT_EQ(written.error().message(), "Something went wrong running \"git fast-import\".");
    EXPECT_NE(written.error().details().find(c.said), std::string::npos)
        << written.error().details();
  }
}

}  // namespace
}  // namespace tarnel::git
