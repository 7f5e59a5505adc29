#include "git/named_objects.h"

#include "git/object_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/git_sandbox.h"
#include "support/test_data.h"
#include "text/text.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;

class NamedObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    repo_ = sandbox_.init("repo");
    sandbox_.write(repo_, "story.txt", "one\n");
    sandbox_.write(repo_, "odd\nname.txt", "two\n");
    sandbox_.write(repo_, "with space.txt", "three\n");
    sandbox_.commit_all(repo_, "first");
  }
  std::optional<std::string> rev_parse(const std::string& name) {
    std::string quoted = "'" + name + "'";
    if (!sandbox_.try_sh(repo_, "git rev-parse -q --verify " + quoted)) return std::nullopt;
    return std::string(text::trim(sandbox_.sh(repo_, "git rev-parse -q --verify " + quoted)));
  }

  GitSandbox sandbox_;
  fs::path repo_;
};

// Each name gets what "rev-parse --verify" gives it, in the names' order,
// with names that name nothing among them and one the batch cannot carry.
TEST_F(NamedObjects, AnswerEachNameAsRevParseWould) {
  std::vector<std::string> names{"HEAD",          "HEAD:story.txt",      "no-such-branch", "HEAD:odd\nname.txt",
                                 "HEAD:gone.txt", "HEAD:with space.txt", "HEAD^{tree}",    "MERGE_HEAD"};
  fs::path log = sandbox_.log_git_runs();
  auto found = named_objects(Git(repo_, false), names);
  std::string runs = testing::read_file_text(log);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ((*found)[i], rev_parse(names[i])) << names[i];
  EXPECT_TRUE((*found)[0] && (*found)[1] && (*found)[3] && (*found)[5]);
  // The batch, and the one name with a line break on its own.
  EXPECT_EQ(runs, "rev-parse\ncat-file\n");
  EXPECT_TRUE(named_objects(Git(repo_, false), {}).value().empty());
}

// One long-lived git answers ask after ask as named_objects would, however
// many names an ask holds: long names that name nothing, whose answers repeat
// them, take several writes, and the answers stay in step with the names.
TEST_F(NamedObjects, OneLivingGitAnswersAskAfterAskAlike) {
  std::vector<std::string> first{"HEAD", "HEAD:story.txt", "no-such-branch", "HEAD:odd\nname.txt", "HEAD:gone.txt"};
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back(i % 50 == 7 ? "HEAD:with space.txt" : "HEAD:" + std::string(200 + i * 10, 'x') + ".txt");
  }
  many.emplace_back("HEAD^{tree}");
  Git git(repo_, false);
  const std::vector<std::vector<std::string>> asks{first, {}, many, first};
  std::vector<std::vector<std::optional<std::string>>> expected;
  for (const auto& asked : asks) expected.push_back(named_objects(git, asked).value());
  const std::optional<std::string> head = rev_parse("HEAD");

  fs::path log = sandbox_.log_git_runs();
  auto names = ObjectNames::start(git);
  ASSERT_TRUE(names) << names.error().message();
  for (std::size_t i = 0; i < asks.size(); ++i) {
    auto found = names->ask(asks[i]);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, expected[i]) << i;
  }
  EXPECT_TRUE(expected[2][7] && expected[2].back() && !expected[2][0]);
  // The first git ends when its handle is replaced.
  *names = ObjectNames::start(git).value();
  EXPECT_EQ(names->ask({"HEAD"}).value().front(), head);
  // One cat-file for each living git, and the name with a line break on its
  // own each time it is asked. The log is written by each run as it starts,
  // and the long-lived git may write its line after a run begun later.
  std::vector<std::string> runs;
  std::istringstream lines(testing::read_file_text(log));
  for (std::string line; std::getline(lines, line);) runs.push_back(line);
  std::ranges::sort(runs);
  EXPECT_EQ(runs, (std::vector<std::string>{"cat-file", "cat-file", "rev-parse", "rev-parse"}));
}

}  // namespace
}  // namespace tarnel::git
