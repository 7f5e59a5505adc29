#include "verbs/versions/kept_refs_listing.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "verbs/versions/teammates.h"

namespace tarnel::verbs::versions {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// The remote's refs listed again and again: git lists them only when a
// file it reads them from may have changed, and every listing is the one
// git gives.
class KeptRefsListings : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    team_.write(ana_, "a.txt", "one\n");
    team_.commit_all(ana_, "Add a");
    team_.sh(ana_, "git push -q origin HEAD:main HEAD:refs/heads/ben/cave && git fetch -q origin");
    log_ = team_.sandbox().log_git_commands();
  }

  struct Listed {
    std::vector<std::string> lines;
    bool ran = false;  // git listed them
  };
  Listed list(const std::string& settings = "user.name\nAna") {
    context::Context context = team_.open(ana_);
    fs::remove(log_);
    auto lines = listed_remote_refs(context, settings);
    EXPECT_TRUE(lines.has_value());
    Listed listed;
    listed.ran = testing::read_file_text(log_).find("for-each-ref") != std::string::npos;
    if (lines) listed.lines = std::move(*lines);
    fs::remove(log_);
    EXPECT_EQ(listed.lines, remote_refs(context).value());
    return listed;
  }

  GameTeam team_;
  fs::path ana_, log_;
};

TEST_F(KeptRefsListings, GitListsAgainWheneverAFileItReadsChanged) {
  struct Step {
    std::string name;
    std::string line;  // run in ana's folder before the listing
    bool ran;
  };
  const std::vector<Step> steps = {
      {"the first listing", "true", true},
      {"nothing moved", "true", false},
      {"a teammate's push",
       "git commit -q --allow-empty -m more && git update-ref refs/remotes/origin/ben/cave HEAD",
       true},
      {"nothing moved since", "true", false},
      {"refs packed", "git pack-refs --all --prune", true},
      {"a packed ref written loose over its line", "git update-ref refs/remotes/origin/main HEAD",
       true},
      {"a replacement ref", "git replace -f HEAD HEAD~1", true},
      {"a ref of another remote", "git update-ref refs/remotes/other/x HEAD", false},
      {"a symbolic ref among the remote's refs",
       "git symbolic-ref refs/remotes/origin/pointer refs/remotes/origin/main", true},
      {"nothing moved at the end", "true", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    team_.sh(ana_, step.line);
    EXPECT_EQ(list().ran, step.ran);
  }
  EXPECT_TRUE(list("user.name\nBen").ran) << "other settings";
}

TEST_F(KeptRefsListings, WhatTheFilesCannotVouchForIsListedEachTime) {
  list();
  testing::damage_each_file(ana_ / ".git" / "tarnel-refs");
  EXPECT_TRUE(list().ran) << "a damaged record";
  EXPECT_FALSE(list().ran);

  // The listing would follow a ref that none of the files read holds.
  team_.sh(ana_, "git symbolic-ref refs/remotes/origin/odd refs/heads/main");
  EXPECT_TRUE(list().ran);
  EXPECT_TRUE(list().ran);
  // Gone again, the files are as they were when the listing was kept.
  team_.sh(ana_, "git symbolic-ref --delete refs/remotes/origin/odd");
  EXPECT_FALSE(list().ran);

  // Without the settings as listed, nothing is kept or read.
  context::Context context = team_.open(ana_);
  fs::remove(log_);
  ASSERT_TRUE(listed_remote_refs(context, std::nullopt).has_value());
  EXPECT_NE(testing::read_file_text(log_).find("for-each-ref"), std::string::npos);
}

}  // namespace
}  // namespace tarnel::verbs::versions
