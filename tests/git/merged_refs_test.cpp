#include "git/merged_refs.h"

#include <gtest/gtest.h>

#include "support/git_sandbox.h"
#include "support/test_data.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;

// main with two commits, "behind" at the first, "ahead" one commit past
// main, and a tag below a name asked about.
TEST(MergedRefs, NamesExactlyTheAskedRefsTheCommitHolds) {
  TARNEL_REQUIRE_TOOL("git");
  GitSandbox sandbox;
  fs::path repo = sandbox.init("repo");
  sandbox.write(repo, "a.txt", "1\n");
  sandbox.commit_all(repo, "first");
  sandbox.sh(repo, "git branch behind");
  sandbox.write(repo, "a.txt", "2\n");
  sandbox.commit_all(repo, "second");
  sandbox.sh(repo, "git checkout -q -b ahead && git commit -q --allow-empty -m third && git checkout -q main");
  sandbox.sh(repo, "git update-ref refs/tags/later/x ahead");
  Git git(repo, false);

  struct Case {
    std::vector<std::string> refs;
    std::string commit;
    std::vector<std::string> held;
  };
  const std::vector<Case> cases = {
      {{"refs/heads/behind", "refs/heads/ahead", "refs/heads/main"}, "HEAD",
       {"refs/heads/behind", "refs/heads/main"}},
      {{"refs/heads/behind", "refs/heads/ahead"}, "ahead", {"refs/heads/ahead", "refs/heads/behind"}},
      {{"refs/heads/missing", "refs/heads/behind"}, "main", {"refs/heads/behind"}},
      // "refs/tags/later" matches the ref below it as a pattern, but is
      // not itself a ref.
      {{"refs/tags/later", "refs/heads/main"}, "ahead", {"refs/heads/main"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commit + " " + c.refs.front());
    auto held = refs_merged_into(git, c.refs, c.commit);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(*held, c.held);
  }

  fs::path log = sandbox.log_git_runs();
  EXPECT_TRUE(refs_merged_into(git, {}, "HEAD").value().empty());
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(refs_merged_into(git, {"refs/heads/main"}, "no-such-commit"));
}

}  // namespace
}  // namespace tarnel::git
