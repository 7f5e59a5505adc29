#include "verbs/push.h"

#include <gtest/gtest.h>

#include "support/large_files.h"
#include "support/test_data.h"
#include "verbs/commit.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

class Pushing : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
  }
  GameTeam team_;
};

TEST_F(Pushing, AWorkIsPushedUnderItsFullNameAndBecomesItsUpstream) {
  fs::path ana = team_.clone("ana", "Ana");
  team_.sh(ana, "git checkout -q -b ana/cookie-jar");
  team_.write(ana, "jar.txt", "jar\n");
  team_.commit_all(ana, "A jar");
  team_.sh(team_.remote(), "printf '#!/bin/sh\\necho Open a pull request >&2\\n' > hooks/post-receive && chmod +x "
                           "hooks/post-receive");
  context::Context context = team_.open(ana);
  Pushed pushed = push_work(context, "ana/cookie-jar").value();
  EXPECT_TRUE(pushed.pushed);
  EXPECT_EQ(pushed.text, "remote: Open a pull request");
  EXPECT_EQ(team_.sh(team_.remote(), "git rev-parse ana/cookie-jar"), team_.sh(ana, "git rev-parse HEAD"));
  EXPECT_EQ(team_.sh(ana, "git rev-parse --abbrev-ref ana/cookie-jar@{upstream}"), "origin/ana/cookie-jar\n");
}

TEST_F(Pushing, ARejectedPushIsAnOutcomeWithGitsWords) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  team_.write(ana, "a.txt", "a\n");
  team_.commit_all(ana, "Ana");
  team_.sh(ana, "git push -q origin main");
  team_.write(ben, "b.txt", "b\n");
  team_.commit_all(ben, "Ben");
  context::Context context = team_.open(ben);
  Pushed pushed = push_work(context, "main").value();
  EXPECT_FALSE(pushed.pushed);
  EXPECT_NE(pushed.text.find("rejected"), std::string::npos) << pushed.text;
}

TEST_F(Pushing, WithoutTheRemoteNothingRuns) {
  fs::path lone = team_.lone("lone");
  context::Context context = team_.open(lone);
  EXPECT_EQ(push_work(context, "main").value(), Pushed{});
}

TEST_F(Pushing, LargeFilesGoFirstAndAFailureStopsTheBranch) {
  fs::path ana = team_.clone("ana", "Ana");
  team_.sh(ana, "git checkout -q -b ana/art");
  std::string picture = testing::binary_bytes(2 * 1024 * 1024, 'p');
  team_.write(ana, "hero.png", picture);
  context::Context context = team_.open(ana);
  ASSERT_TRUE(commit_all_with(context, "", {}).value().committed);

  // Git LFS is told to send to a server that is not there.
  team_.sh(ana, "git config lfs.url http://127.0.0.1:9/ && git config lfs.transfer.maxretries 1");
  Pushed refused = push_work(context, "ana/art").value();
  EXPECT_FALSE(refused.pushed);
  EXPECT_TRUE(refused.text.starts_with("The large files could not be sent.\n")) << refused.text;
  EXPECT_NE(refused.text.find("connection refused"), std::string::npos) << refused.text;
  EXPECT_FALSE(team_.try_sh(team_.remote(), "git rev-parse -q --verify ana/art"));

  team_.sh(ana, "git config --unset lfs.url");
  Pushed pushed = push_work(context, "ana/art").value();
  EXPECT_TRUE(pushed.pushed) << pushed.text;
  std::string oid = testing::lfs_pointer_of(picture).substr(54, 64);
  EXPECT_TRUE(fs::exists(team_.remote() / "lfs/objects" / oid.substr(0, 2) / oid.substr(2, 2) / oid));
  EXPECT_EQ(team_.sh(team_.remote(), "git cat-file blob ana/art:hero.png"), testing::lfs_pointer_of(picture));
}

}  // namespace
}  // namespace tarnel::verbs
