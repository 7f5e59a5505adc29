#include "git/ref_transactions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/git_sandbox.h"
#include "support/test_data.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;

// A repository with two commits, `first_` and `second_`.
class RefTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    repo_ = sandbox_.init("repo");
    sandbox_.commit_all(repo_, "first");
    first_ = id_of("HEAD");
    sandbox_.commit_all(repo_, "second");
    second_ = id_of("HEAD");
  }
  std::string id_of(const std::string& revision) {
    std::string id = sandbox_.sh(repo_, "git rev-parse " + revision);
    return id.substr(0, id.find('\n'));
  }
  std::string refs() {
    return sandbox_.sh(repo_, "git for-each-ref --format='%(refname) %(objectname)' refs/tarnel/");
  }
  void hook(std::string_view body) {
    sandbox_.write(repo_, ".git/hooks/reference-transaction",
                   "#!/bin/sh\n" + std::string(body) + "\n");
    fs::permissions(repo_ / ".git/hooks/reference-transaction", fs::perms::owner_all);
  }
  GitSandbox sandbox_;
  fs::path repo_;
  std::string first_, second_;
};

TEST_F(RefTransactionsTest, EachStepIsInPlaceWhenApplyReturnsAndOneRunServesThemAll) {
  fs::path log = sandbox_.log_git_runs();
  {
    RefTransactions transactions(Git(repo_, false));
    ASSERT_TRUE(transactions.apply("update refs/tarnel/a " + first_ + "\nupdate refs/tarnel/b " +
                                   first_ + "\n"));
    EXPECT_EQ(refs(), "refs/tarnel/a " + first_ + "\nrefs/tarnel/b " + first_ + "\n");
    ASSERT_TRUE(transactions.apply("delete refs/tarnel/a\nupdate refs/tarnel/b " + second_ + "\n"));
    EXPECT_EQ(refs(), "refs/tarnel/b " + second_ + "\n");
  }
  // The for-each-ref runs above are the test's own.
  EXPECT_EQ(testing::read_file_text(log), "update-ref\nfor-each-ref\nfor-each-ref\n");
}

TEST_F(RefTransactionsTest, ARefusedStepChangesNothingAndTheNextStepRunsAgain) {
  RefTransactions transactions(Git(repo_, false));
  ASSERT_TRUE(transactions.apply("update refs/tarnel/kept " + first_ + "\n"));
  // The second line expects refs/tarnel/kept at the commit it is not at.
  auto refused = transactions.apply("update refs/tarnel/new " + first_ +
                                    "\nupdate refs/tarnel/kept " + second_ + " " + second_ + "\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Something went wrong running \"git update-ref\".");
  EXPECT_NE(refused.error().details().find("refs/tarnel/kept"), std::string::npos)
      << refused.error().details();
  EXPECT_EQ(refs(), "refs/tarnel/kept " + first_ + "\n");
  ASSERT_TRUE(transactions.apply("delete refs/tarnel/kept\n"));
  EXPECT_EQ(refs(), "");
}

// A transaction hook talks on git's error output while git holds back its
// answer; more than a pipe holds must not stall the step, and a hook that
// refuses is git's refusal.
TEST_F(RefTransactionsTest, HooksThatTalkMuchOrRefuseAreHeardOut) {
  hook("[ \"$1\" = prepared ] && head -c 300000 /dev/zero | tr '\\0' x >&2\nexit 0");
  RefTransactions transactions(Git(repo_, false));
  ASSERT_TRUE(transactions.apply("update refs/tarnel/a " + first_ + "\n"));
  hook("[ \"$1\" = prepared ] && echo 'refs are frozen today' >&2 && exit 1\nexit 0");
  auto refused = transactions.apply("update refs/tarnel/b " + first_ + "\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().details().find("refs are frozen today"), std::string::npos)
      << refused.error().details();
  EXPECT_EQ(refs(), "refs/tarnel/a " + first_ + "\n");
}

// A begun step moves nothing until it is finished, and is then in place as
// an applied one would be; the same run goes on serving later steps.
TEST_F(RefTransactionsTest, ABegunStepMovesItsRefsOnlyOnceFinished) {
  fs::path log = sandbox_.log_git_runs();
  {
    RefTransactions transactions(Git(repo_, false));
    transactions.begin("update refs/tarnel/a " + first_ + "\nupdate refs/tarnel/b " + first_ +
                       "\n");
    EXPECT_EQ(refs(), "");
    ASSERT_TRUE(transactions.finish());
    EXPECT_EQ(refs(), "refs/tarnel/a " + first_ + "\nrefs/tarnel/b " + first_ + "\n");
    ASSERT_TRUE(transactions.apply("delete refs/tarnel/a\n"));
    EXPECT_EQ(refs(), "refs/tarnel/b " + first_ + "\n");
  }
  // The begun run and the first listing start together, so either may be
  // logged first: what counts is that one update-ref served every step.
  std::istringstream logged(testing::read_file_text(log));
  std::vector<std::string> runs;
  for (std::string run; std::getline(logged, run);) runs.push_back(run);
  std::ranges::sort(runs);
  EXPECT_EQ(runs, (std::vector<std::string>{"for-each-ref", "for-each-ref", "for-each-ref", "update-ref"}));
}

// Dropped, or left begun when the run ends, a step leaves its refs as they
// were and holds none of them.
TEST_F(RefTransactionsTest, ABegunStepDroppedOrLeftLeavesItsRefsAsTheyWereAndFree) {
  for (bool dropped : {true, false}) {
    {
      RefTransactions transactions(Git(repo_, false));
      ASSERT_TRUE(transactions.apply("update refs/tarnel/kept " + first_ + "\n"));
      transactions.begin("update refs/tarnel/kept " + second_ + "\nupdate refs/tarnel/new " +
                         second_ + "\n");
      if (dropped) {
        ASSERT_TRUE(transactions.drop()) << dropped;
        ASSERT_TRUE(transactions.apply("update refs/tarnel/after " + first_ + "\n")) << dropped;
      }
    }
    EXPECT_EQ(sandbox_.sh(repo_, "find .git -name '*.lock'"), "") << dropped;
    EXPECT_EQ(refs(), std::string(dropped ? "refs/tarnel/after " + first_ + "\n" : "") +
                          "refs/tarnel/kept " + first_ + "\n")
        << dropped;
    sandbox_.sh(repo_,
                "git update-ref -d refs/tarnel/kept && git update-ref -d refs/tarnel/after; true");
  }
}

// Refused, a begun step is refused in apply's words and changes nothing;
// the next step runs again.
TEST_F(RefTransactionsTest, ABegunStepIsRefusedAsAnAppliedOneIs) {
  RefTransactions transactions(Git(repo_, false));
  ASSERT_TRUE(transactions.apply("update refs/tarnel/kept " + first_ + "\n"));
  transactions.begin("update refs/tarnel/new " + first_ + "\nupdate refs/tarnel/kept " + second_ +
                     " " + second_ + "\n");
  auto refused = transactions.finish();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Something went wrong running \"git update-ref\".");
  EXPECT_NE(refused.error().details().find("refs/tarnel/kept"), std::string::npos)
      << refused.error().details();
  EXPECT_EQ(refs(), "refs/tarnel/kept " + first_ + "\n");
  ASSERT_TRUE(transactions.apply("delete refs/tarnel/kept\n"));
  EXPECT_EQ(refs(), "");
}

// Thousands of refs are more than git's input holds at once, and a hook
// that talks much while they are prepared still lets the step finish.
TEST_F(RefTransactionsTest, ABegunStepOfThousandsOfRefsWithATalkingHookFinishes) {
  hook("[ \"$1\" = prepared ] && head -c 300000 /dev/zero | tr '\\0' x >&2\nexit 0");
  constexpr int kRefs = 6000;
  std::string lines;
  for (int i = 0; i < kRefs; ++i) {
    lines += "update refs/tarnel/many/" + std::to_string(i) + " " + first_ + "\n";
  }
  RefTransactions transactions(Git(repo_, false));
  transactions.begin(lines);
  ASSERT_TRUE(transactions.finish());
  EXPECT_EQ(sandbox_.sh(repo_, "git for-each-ref refs/tarnel/many/ | wc -l"),
            std::to_string(kRefs) + "\n");
}

}  // namespace
}  // namespace tarnel::git
