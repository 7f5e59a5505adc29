#include "git/named_objects.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnel::git
