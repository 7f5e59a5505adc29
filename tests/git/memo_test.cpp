#include "git/memo.h"

#include <gtest/gtest.h>

#include <functional>

#include "git/config_entries.h"
#include "git/git.h"
#include "git/merged_refs.h"
#include "git/named_objects.h"
#include "git/ref_transactions.h"
#include "support/git_sandbox.h"
#include "support/test_data.h"
#include "text/text.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;

// A repository on main with two commits, pushed to a bare remote that a
// teammate's clone pushes to as well; one handle keeps answers, the other
// always asks git.
class KeptAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    make("repo");
    log_ = sandbox_.log_git_runs();
  }
  // The repository `name`, its remote and the teammate's clone, with both
  // handles on it.
  void make(const std::string& name) {
    repo_ = sandbox_.init(name);
    mate_ = sandbox_.root() / (name + "-mate");
    sandbox_.write(repo_, "story.txt", "one\n");
    sandbox_.commit_all(repo_, "first");
    sandbox_.write(repo_, "story.txt", "two\n");
    sandbox_.commit_all(repo_, "second");
    sandbox_.add_bare_remote(repo_, name + ".git");
    sandbox_.sh(repo_, "git push -q origin main && git fetch -q origin");
    sandbox_.sh(sandbox_.root(), "git clone -q -b main " + name + ".git " + mate_.filename().string());
    kept_ = Git(repo_, false);
    kept_.keep_answers(true);
    fresh_ = Git(repo_, false);
  }
  // The command words of the runs `asking` made, one a line.
  std::string runs_of(const std::function<void()>& asking) {
    fs::remove(log_);
    asking();
    std::string text = fs::exists(log_) ? testing::read_file_text(log_) : std::string();
    fs::remove(log_);
    return text;
  }
  void teammate_pushes() {
    sandbox_.write(mate_, "mate.txt", "hers " + std::to_string(++pushes_) + "\n");
    sandbox_.commit_all(mate_, "hers");
    sandbox_.sh(mate_, "git push -q origin main");
  }

  GitSandbox sandbox_;
  fs::path repo_, mate_;
  Git kept_{fs::path(), false};
  Git fresh_{fs::path(), false};
  fs::path log_;
  int pushes_ = 0;
};

TEST_F(KeptAnswers, AQuestionAskedAgainIsNotARunAgain) {
  auto ask = [&] {
    EXPECT_EQ(kept_.sha("HEAD").value(), fresh_.sha("HEAD").value());
    EXPECT_TRUE(kept_.exists("refs/remotes/origin/main").value());
    EXPECT_FALSE(kept_.exists("refs/heads/nowhere").value());
    EXPECT_TRUE(kept_.is_ancestor("HEAD~1", "HEAD").value());
    EXPECT_EQ(kept_.tree("HEAD").value(), fresh_.tree("HEAD").value());
    EXPECT_EQ(kept_.out_with({"symbolic-ref", "-q", "--short", "HEAD"}).value(), "main");
    EXPECT_TRUE(config_entries(kept_, "^user\\.name$"));
  };
  fs::remove(log_);
  ask();
  std::string first = testing::read_file_text(log_);
  EXPECT_EQ(first, "rev-parse\nrev-parse\nrev-parse\nrev-parse\nmerge-base\nrev-parse\nrev-parse\n"
                   "symbolic-ref\nconfig\n");
  // Only the handle that keeps nothing asks again.
  EXPECT_EQ(runs_of(ask), "rev-parse\nrev-parse\n");
  // The folder and the index are read anew each time: files change
  // without git knowing.
  EXPECT_EQ(runs_of([&] {
              EXPECT_TRUE(kept_.status_entries().value().empty());
              sandbox_.write(repo_, "new.txt", "new\n");
              EXPECT_EQ(kept_.status_entries().value().size(), 1u);
            }),
            "status\nstatus\n");
}

// Staging writes the index alone: what HEAD and the settings are stays
// known through it.
TEST_F(KeptAnswers, StagingIsNoReasonToAskAgain) {
  const std::string head = fresh_.sha("HEAD").value();
  auto ask = [&] {
    EXPECT_EQ(kept_.sha("HEAD").value(), head);
    EXPECT_TRUE(config_entries(kept_, "^user\\.name$"));
  };
  ask();
  sandbox_.write(repo_, "new.txt", "new\n");
  sandbox_.write(repo_, "other.txt", "other\n");
  for (const Args& staging : {Args{"update-index", "--add", "--", "new.txt"}, Args{"add", "-A"}}) {
    EXPECT_EQ(runs_of([&] {
                EXPECT_TRUE(kept_.run(staging).value().ok);
                ask();
              }),
              staging.front() + "\n");
  }
}

// Each write leaves the answers that it could change to be asked again,
// and they come back as git gives them after the write.
TEST_F(KeptAnswers, AWriteIsFollowedByGitsNewAnswer) {
  struct Case {
    std::string name;
    std::function<std::string(const Git&)> question;
    std::function<void()> write;
  };
  auto head = [](const Git& git) { return git.sha("HEAD").value(); };
  auto remote_main = [](const Git& git) { return git.sha("refs/remotes/origin/main").value(); };
  auto branch = [](const Git& git) { return git.out_with({"symbolic-ref", "-q", "--short", "HEAD"}).value(); };
  auto setting = [](const Git& git) { return git.try_some({"config", "tarnel.word"}).value().value_or("none"); };
  auto other_exists = [](const Git& git) { return git.exists("refs/heads/other").value() ? "yes" : "no"; };
  auto ahead = [](const Git& git) {
    return git.is_ancestor("refs/remotes/origin/main", "HEAD").value() ? "in" : "out";
  };
  const std::vector<Case> cases = {
      {"a commit", head, [&] { (void)kept_.run({"commit", "-q", "--allow-empty", "-m", "more"}); }},
      {"a reset", head, [&] { (void)kept_.run({"reset", "-q", "--hard", "HEAD~1"}); }},
      {"a fetch", remote_main, [&] {
         teammate_pushes();
         (void)kept_.run({"fetch", "-q", "origin"});
       }},
      {"a fetch, asked by ancestry", ahead, [&] {
         teammate_pushes();
         (void)kept_.run({"fetch", "-q", "origin"});
       }},
      {"a switch", branch, [&] { (void)kept_.run({"checkout", "-q", "-b", "elsewhere"}); }},
      {"a settings write", setting, [&] { (void)kept_.run({"config", "tarnel.word", "hello"}); }},
      {"an update-ref", other_exists, [&] { (void)kept_.run({"update-ref", "refs/heads/other", "HEAD"}); }},
      {"a ref transaction", other_exists,
       [&] {
         RefTransactions transactions(kept_);
         ASSERT_TRUE(transactions.apply("create refs/heads/other " + fresh_.sha("HEAD").value() + "\n"));
       }},
      {"a merge", head, [&] {
         teammate_pushes();
         (void)kept_.run({"fetch", "-q", "origin"});
         (void)kept_.run({"merge", "-q", "--no-edit", "origin/main"});
       }},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make("case" + std::to_string(++made));
    std::string before = c.question(kept_);
    c.write();
    std::string after = c.question(fresh_);
    EXPECT_NE(after, before) << "the write changed nothing the question sees";
    EXPECT_EQ(c.question(kept_), after);
  }
}

// A push of a named branch moves only that branch's remote-tracking ref
// when the remote fetches branches the usual way: main stays known, while
// the pushed branch's copy is asked again. Another fetch refspec (here one
// that files the pushed branch as main) leaves nothing known.
TEST_F(KeptAnswers, APushOfABranchForgetsOnlyItsRemoteCopy) {
  struct Case {
    std::string name;
    std::string fetch_refspec;
    bool main_moves;
  };
  const Case cases[] = {
      {"the usual refspec", "+refs/heads/*:refs/remotes/origin/*", false},
      {"the branch filed as main", "+refs/heads/work:refs/remotes/origin/main", true},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make("push" + std::to_string(++made));
    sandbox_.sh(repo_, "git config remote.origin.fetch '" + c.fetch_refspec +
                           "' && git commit -q --allow-empty -m ahead && git branch work");
    auto main_of = [](const Git& git) { return git.sha("refs/remotes/origin/main").value(); };
    auto work_copy = [](const Git& git) { return git.exists("refs/remotes/origin/work").value(); };
    ASSERT_TRUE(kept_.run({"config", "-z", "--list"}));
    std::string main_before = main_of(kept_);
    EXPECT_FALSE(work_copy(kept_));
    ASSERT_TRUE(kept_.run({"push", "--quiet", "--set-upstream", "origin", "refs/heads/work:refs/heads/work"}).value().ok);
    EXPECT_EQ(runs_of([&] { EXPECT_EQ(main_of(kept_), main_of(fresh_)); }),
              c.main_moves ? "rev-parse\nrev-parse\n" : "rev-parse\n");
    EXPECT_EQ(main_of(fresh_) != main_before, c.main_moves);
    EXPECT_EQ(work_copy(kept_), work_copy(fresh_));
  }
}

// A ref transaction forgets what resolves through the refs it names, and
// what HEAD resolves to when it moves a branch; the remote's main, which
// none of them names, stays known unless a line may move anything.
TEST_F(KeptAnswers, ARefTransactionForgetsOnlyWhatItsRefsName) {
  struct Case {
    std::string name;
    std::string ref;      // the ref written, asked before and after
    std::string command;  // "update" or "create"
    std::string asked_again;  // the runs of asking main and HEAD afterwards
  };
  const Case cases[] = {
      {"a lock ref", "refs/tarnel/locks/hero", "create", ""},
      {"a branch that is not HEAD's", "refs/heads/other", "create", "rev-parse\n"},
      {"the branch HEAD names", "refs/heads/main", "update", "rev-parse\n"},
      {"HEAD itself", "HEAD", "update", "rev-parse\nrev-parse\n"},
  };
  // The handle that keeps nothing asks both each time.
  const std::string fresh_runs = "rev-parse\nrev-parse\n";
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make("transaction" + std::to_string(++made));
    auto main_of = [](const Git& git) { return git.sha("refs/remotes/origin/main").value(); };
    auto head_of = [](const Git& git) { return git.sha("HEAD").value(); };
    auto written = [&](const Git& git) { return git.try_some({"rev-parse", "-q", "--verify", c.ref + "^{commit}"}).value(); };
    std::string first = fresh_.sha("HEAD~1").value();
    std::string main_before = main_of(kept_), head_before = head_of(kept_);
    std::optional<std::string> before = written(kept_);
    {
      RefTransactions transactions(kept_);
      ASSERT_TRUE(transactions.apply(c.command + " " + c.ref + " " + first + "\n"));
    }
    EXPECT_EQ(runs_of([&] {
                EXPECT_EQ(main_of(kept_), main_of(fresh_));
                EXPECT_EQ(head_of(kept_), head_of(fresh_));
              }),
              fresh_runs + c.asked_again);
    EXPECT_NE(written(fresh_), before);
    EXPECT_EQ(written(kept_), written(fresh_));
    EXPECT_EQ(main_of(fresh_), main_before);
    EXPECT_EQ(head_of(fresh_) != head_before, c.ref == "HEAD" || c.ref == "refs/heads/main");
  }
}

// What holds for commits themselves holds through any write; only what
// names mean is asked again.
TEST_F(KeptAnswers, AnswersAboutCommitIdsOutliveWrites) {
  auto ancestry = [&] {
    ASSERT_TRUE(named_objects(kept_, {"HEAD^{commit}", "refs/remotes/origin/main^{commit}"}));
    EXPECT_TRUE(kept_.is_ancestor("refs/remotes/origin/main", "HEAD").value());
    EXPECT_TRUE(kept_.out_with({"rev-list", "--first-parent", "refs/remotes/origin/main"}));
    EXPECT_TRUE(kept_.tree("refs/remotes/origin/main"));
  };
  EXPECT_EQ(runs_of(ancestry), "cat-file\nmerge-base\nrev-list\nrev-parse\n");
  // Another branch moves: every name is asked again, in one run, and they
  // still name the same commits.
  ASSERT_TRUE(kept_.run({"update-ref", "refs/heads/other", "HEAD"}));
  EXPECT_EQ(runs_of(ancestry), "cat-file\n");
  // A fetch moves no local ref: HEAD keeps its answer, main is asked again.
  ASSERT_TRUE(kept_.run({"fetch", "-q", "origin"}));
  EXPECT_EQ(runs_of(ancestry), "cat-file\n");
  // A fetch that moves main asks again about the new main.
  teammate_pushes();
  ASSERT_TRUE(kept_.run({"fetch", "-q", "origin"}));
  EXPECT_EQ(runs_of([&] {
              ASSERT_TRUE(named_objects(kept_, {"HEAD^{commit}", "refs/remotes/origin/main^{commit}"}));
              EXPECT_FALSE(kept_.is_ancestor("refs/remotes/origin/main", "HEAD").value());
            }),
            "cat-file\nmerge-base\n");
}

// Whether one commit holds another is learnt of their ids, from a listing
// of the refs a commit holds or from one question, and answers the other
// way round too: two different commits cannot hold each other. What was
// not learnt (which of two apart commits holds the other) is still asked,
// and every answer is git's own.
TEST_F(KeptAnswers, WhatHoldsWhatIsLearntOnceAndAnswersTheOtherWayRound) {
  sandbox_.sh(repo_, "git branch apart HEAD~1 && git commit -q --allow-empty -m third");
  sandbox_.sh(repo_, "git checkout -q apart && git commit -q --allow-empty -m aside && git checkout -q main");
  const std::string main = "refs/remotes/origin/main", apart = "refs/heads/apart";
  EXPECT_EQ(runs_of([&] {
              ASSERT_TRUE(named_objects(kept_, {"HEAD^{commit}", main + "^{commit}", apart + "^{commit}"}));
              ASSERT_EQ(refs_merged_into(kept_, {main, apart}, "HEAD").value(), std::vector<std::string>{main});
            }),
            "cat-file\nfor-each-ref\n");
  struct Case {
    std::string ancestor, commit;
    bool asks;  // whether git must be asked
  };
  const std::vector<Case> cases = {
      {main, "HEAD", false},  {"HEAD", main, false},  {"HEAD", "HEAD", true}, {apart, "HEAD", false},
      {"HEAD", apart, true},  {main, apart, true},    {apart, main, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ancestor + " in " + c.commit);
    bool answer = false;
    EXPECT_EQ(runs_of([&] { answer = kept_.is_ancestor(c.ancestor, c.commit).value(); }),
              c.asks ? "merge-base\n" : "");
    EXPECT_EQ(answer, fresh_.is_ancestor(c.ancestor, c.commit).value());
  }
  // Learnt of ids, it outlives a commit that moves HEAD, once the names
  // are read again; the new HEAD is a new question.
  ASSERT_TRUE(kept_.run({"commit", "-q", "--allow-empty", "-m", "fourth"}));
  EXPECT_EQ(runs_of([&] {
              ASSERT_TRUE(named_objects(kept_, {main + "^{commit}", apart + "^{commit}"}));
              EXPECT_FALSE(kept_.is_ancestor(apart, main).value());
              EXPECT_TRUE(kept_.is_ancestor(main, "HEAD").value());
            }),
            "cat-file\nmerge-base\n");
}

// A handle that keeps answers reads every setting in one run and picks the
// entries each pattern matches, as git's own matching would.
TEST_F(KeptAnswers, SettingsAreReadOnceForEveryPattern) {
  sandbox_.sh(repo_,
              "git config branch.Ana/v1.2.tarnel-shipped one && git config branch.ana/v1.2.tarnel-shipped two && "
              "git config branch.x.tarnel-agent Claude && git config user.name Ana && "
              "git config --add user.email a@example.com && git config --add user.email b@example.com");
  const std::vector<std::string> patterns = {
      "^user\\.(name|email)$",
      "^branch\\..*\\.tarnel-agent$",
      "^(" + literal_pattern("branch.Ana/v1.2.tarnel-shipped") + "|" + literal_pattern("branch.Ana/v1.2.none") + ")$",
      "^nothing\\.here$",
  };
  auto pairs = [](const std::vector<ConfigEntry>& entries) {
    std::vector<std::pair<std::string, std::optional<std::string>>> listed;
    for (const ConfigEntry& entry : entries) listed.emplace_back(entry.key, entry.value);
    return listed;
  };
  std::string runs = runs_of([&] {
    for (const std::string& pattern : patterns) {
      SCOPED_TRACE(pattern);
      auto kept = config_entries(kept_, pattern);
      ASSERT_TRUE(kept);
      EXPECT_EQ(pairs(*kept), pairs(config_entries(fresh_, pattern).value()));
    }
  });
  // One listing for the kept handle, one run a pattern for the other.
  EXPECT_EQ(runs, "config\nconfig\nconfig\nconfig\nconfig\n");
  EXPECT_EQ(config_entries(kept_, patterns[2]).value().size(), 1u);
}

TEST_F(KeptAnswers, KeptOnlyWhileAskedForAndOnlyForTheSameFolder) {
  EXPECT_EQ(kept_.at(mate_).memo(), nullptr);

  Git plain(repo_, false);
  {
    AnswersKept outer(plain);
    Memo* memo = plain.memo();
    ASSERT_NE(memo, nullptr);
    {
      AnswersKept inner(plain);
      EXPECT_EQ(plain.memo(), memo);
    }
    EXPECT_EQ(plain.memo(), memo);
  }
  EXPECT_EQ(plain.memo(), nullptr);
  EXPECT_EQ(runs_of([&] {
              (void)plain.sha("HEAD");
              (void)plain.sha("HEAD");
            }),
            "rev-parse\nrev-parse\n");
}

}  // namespace
}  // namespace tarnel::git
