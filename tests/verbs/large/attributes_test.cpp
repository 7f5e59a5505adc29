#include "verbs/large/attributes.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/test_data.h"

namespace tarnel::verbs::large {
namespace {

using testing::GameTeam;

class Attributes : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    repo_ = team_.lone("game");
    team_.write(repo_, ".gitattributes",
                "*.png filter=lfs diff=lfs merge=lfs -text\n*.bin merge=binary\n*.raw -merge\n*.txt merge=union\n");
  }
  GameTeam team_;
  std::filesystem::path repo_;
};

TEST_F(Attributes, EachPathGetsItsValueAsGitReportsIt) {
  context::Context context = team_.open(repo_);
  auto values = attribute(context.git, "merge", {"a.png", "b.bin", "c.raw", "d.txt", "e.md", "tab\there.bin"}).value();
  EXPECT_EQ(values.at("a.png"), "lfs");
  EXPECT_EQ(values.at("b.bin"), "binary");
  EXPECT_EQ(values.at("c.raw"), "unset");
  EXPECT_EQ(values.at("d.txt"), "union");
  EXPECT_EQ(values.at("e.md"), "unspecified");
  EXPECT_EQ(values.at("tab\there.bin"), "binary");
  EXPECT_TRUE(attribute(context.git, "merge", {}).value().empty());
}

TEST_F(Attributes, LargeAndWholeFilesAreTheirOwnSets) {
  context::Context context = team_.open(repo_);
  std::vector<std::string> paths = {"a.png", "b.bin", "c.raw", "d.txt"};
  EXPECT_EQ(large_among(context.git, paths).value(), std::set<std::string>{"a.png"});
  EXPECT_EQ(whole_among(context.git, paths).value(), (std::set<std::string>{"b.bin", "c.raw"}));
  EXPECT_TRUE(is_kept_whole(context.git, "b.bin"));
  EXPECT_FALSE(is_kept_whole(context.git, "d.txt"));
}

TEST_F(Attributes, AFileIsLargeOnlyWhileTheProjectKeepsLargeFiles) {
  context::Context context = team_.open(repo_);
  context.git.set_skip_large_files(false);
  EXPECT_FALSE(is_large_file(context.git, "a.png"));
  context.git.set_skip_large_files(true);
  EXPECT_TRUE(is_large_file(context.git, "a.png"));
  EXPECT_FALSE(is_large_file(context.git, "b.bin"));
}

}  // namespace
}  // namespace tarnel::verbs::large
