#pragma once
// Tests of the window's game dialogs on git-kept games: a team whose game
// lives in a bare remote, and a folder beside it where games are made or
// joined.

#include <filesystem>

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/scratch_folder.h"

namespace tarnel::app::work {

class GitGames : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
  }

  std::filesystem::path parent() {
    const std::filesystem::path folder = team_.sandbox().root() / "games";
    std::filesystem::create_directories(folder);
    return folder;
  }

  testing::GameTeam team_;
};

}  // namespace tarnel::app::work
