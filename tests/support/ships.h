#pragma once
// Ships made with plain git in the shape the system's own ships have: the
// work's branch, with main brought in, lands on main as a merge commit whose
// first parent is the old main and whose message ends in a Tarnel-Branch
// trailer; the work's copy on the remote is deleted and the branch carries
// its shipped mark.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/git_sandbox.h"

namespace tarnel::testing {

// Commits `content` at `path` on `branch` of `repo` (made from the remote's
// main when new) and pushes the branch: a teammate's saved work.
void save_on_branch(const GitSandbox& sandbox, const std::filesystem::path& repo, std::string_view branch,
                    std::string_view path, std::string_view content);

// Ships `branch` of `repo` to main with `title`; gives the ship commit.
std::string ship_branch(const GitSandbox& sandbox, const std::filesystem::path& repo, std::string_view branch,
                        std::string_view title);

// Ana's and Ben's clones of one game, in which every commit from the set-up
// on is made at the time the test runs, so that ages read "just now".
class AnaAndBen : public ::testing::Test {
 protected:
  void SetUp() override;

  GameTeam team_;
  std::filesystem::path ana_, ben_;
};

}  // namespace tarnel::testing
