/*
 * Checks that fill_in_large_files turns the pointer files of a clone into the content they stand
 * for. Ana commits and pushes the picture, Ben pulls its pointer, and the tests then run the verb
 * in Ben's folder, once with the remote in reach and once without.
 */
#include "verbs/fill_in_large_files.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/large_files.h"
#include "support/test_data.h"
#include "verbs/commit.h"
#include "verbs/large/pointer.h"
#include "verbs/push.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// Ana ships a large picture; Ben's folder holds only its pointer, as after
// a clone made without Git LFS.
class FillingIn : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
    ana_ = team_.clone("ana", "Ana");
    ben_ = team_.clone("ben", "Ben");
    picture_ = testing::binary_bytes(2 * 1024 * 1024, 'p');
    team_.write(ana_, "art/hero.png", picture_);
    context::Context ana = team_.open(ana_);
    ASSERT_TRUE(commit_all_with(ana, "", {}).value().committed);
    ASSERT_TRUE(push_work(ana, "main").value().pushed);
    team_.sh(ben_, "git pull -q origin main");
    // Makes sure the pull left a pointer; with the picture already there, both tests would lose
    // their meaning.
    ASSERT_TRUE(large::Pointer::read(team_.sh(ben_, "cat art/hero.png")));
  }
  GameTeam team_;
  fs::path ana_, ben_;
  std::string picture_;
};

TEST_F(FillingIn, PointersAreReplacedByTheirContent) {
  context::Context ben = team_.open(ben_);
  large::Placed placed = fill_in_large_files(ben).value();
  EXPECT_EQ(placed.placed, std::vector<std::string>{"art/hero.png"});
  EXPECT_EQ(team_.sh(ben_, "cat art/hero.png"), picture_);
  // The folder stays unchanged to git, since the large-file filter turns the picture back into the
  // committed pointer.
  EXPECT_TRUE(ben.git.status_entries().value().empty());
}

TEST_F(FillingIn, ContentThatCannotBeDownloadedIsRefusedSayingSo) {
  // No repository exists at this path, so the content cannot be fetched.
  team_.sh(ben_, "git remote set-url origin " + (team_.sandbox() / "nowhere.git").string());
  context::Context ben = team_.open(ben_);
  auto refused = fill_in_large_files(ben);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("art/hero.png"), std::string::npos) << refused.error().message();
  EXPECT_NE(refused.error().message().find("could not be downloaded"), std::string::npos) << refused.error().message();
  // A failed download must leave the pointer whole, so that filling in can be tried again.
  EXPECT_TRUE(large::Pointer::read(team_.sh(ben_, "cat art/hero.png")));
}

}  // namespace
}  // namespace tarnel::verbs
