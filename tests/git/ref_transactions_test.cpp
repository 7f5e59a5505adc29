#include "git/ref_transactions.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnel::git
