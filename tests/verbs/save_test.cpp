#include "verbs/save.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "text/text.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// Ana has a clone of the team's remote and a piece of work in progress.
class Saving : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    team_.sh(ana_, "git checkout -q -b ana/level");
  }
  std::string git(const fs::path& repo, const std::string& line) {
    return std::string(text::trim(team_.sh(repo, "git " + line)));
  }
  std::string head(const fs::path& repo) { return git(repo, "rev-parse HEAD"); }
  std::string remote_copy(const std::string& branch) {
    return git(team_.remote(), "rev-parse -q --verify refs/heads/" + branch + " || true");
  }
  bool said(std::string_view line) {
    for (const std::string& one : team_.said()) {
      if (one == line) return true;
    }
    return false;
  }
  GameTeam team_;
  fs::path ana_;
};

TEST_F(Saving, CommitsOnTheWorkAndBacksItUp) {
  team_.write(ana_, "level.txt", "a level\n");
  context::Context ana = team_.open(ana_);
  auto saved = save(ana, {.message = "First level"});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->branch, "ana/level");
  EXPECT_TRUE(saved->committed);
  EXPECT_TRUE(saved->backed_up);
  EXPECT_EQ(remote_copy("ana/level"), head(ana_));
  EXPECT_EQ(git(ana_, "log -1 --format=%s"), "First level");
  EXPECT_TRUE(said("✓ Saved \"First level\" (1 file)")) << team_.said_text();
  EXPECT_TRUE(said("✓ Backed up to GitHub.")) << team_.said_text();
}

}  // namespace
}  // namespace tarnel::verbs
