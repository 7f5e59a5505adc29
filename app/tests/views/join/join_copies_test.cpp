// The join dialog copying real games: a bare repository standing in for
// the team's remote, with a large picture in Git LFS, reached by its path,
// by a file:// address and as "team/game" from the stand-in GitHub.
#include <gtest/gtest.h>

#include "app/views/join/join_game.h"
#include "platform/file_io.h"
#include "setup/stand_in_github.h"
#include "support/events.h"
#include "support/fake_host.h"
#include "support/game_team.h"
#include "support/large_files.h"
#include "support/scoped_env.h"
#include "support/test_data.h"
#include "tree.h"
#include "verbs/commit.h"
#include "verbs/push.h"

namespace tarnel::app::views::join {
namespace {

namespace fs = std::filesystem;
using views_testing::FakeHost;
namespace ev = events;

class JoinCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
    const fs::path ana = team_.clone("ana", "Ana");
    picture_ = testing::binary_bytes(3 * 1024 * 1024 + 17, 'h');
    team_.write(ana, "art/hero.png", picture_);
    context::Context context = team_.open(ana);
    ASSERT_TRUE(verbs::commit_all_with(context, "", {}).value().committed);
    ASSERT_TRUE(verbs::push_work(context, "main").value().pushed);
  }

  fs::path fresh_where(const std::string& name) {
    const fs::path where = team_.sandbox().root() / name;
    fs::create_directories(where);
    return where;
  }

  // Joins `text` into `where` through the dialog, as a person would, and
  // keeps every bar the dialog showed.
  void join(const fs::path& where, const std::string& text) {
    view_ = JoinGame::make(host_, {}, where, "");
    host_.show(view_);
    host_.on_redraw = [this] {
      if (!view_ || !view_->busy()) return;
      if (auto bar = bar_of(view_->frame().body, "join-bar")) bars_.push_back(*bar);
    };
    ASSERT_TRUE(view_->handle(ev::typed("join-address", text)));
    ASSERT_TRUE(view_->handle(ev::key("join-address", "Enter")));
    host_.jobs.settle();
  }

  void expect_whole_game(const fs::path& folder) {
    ASSERT_EQ(host_.joined.size(), 1u) << (view_->problem() ? view_->problem()->message + "\n" + view_->problem()->details : "");
    EXPECT_EQ(host_.joined[0].first, folder);
    EXPECT_FALSE(host_.joined[0].second) << host_.joined[0].second->message;
    EXPECT_EQ(platform::read_file(folder / "art/hero.png").value_or(""), picture_) << "the picture, not its pointer";
    EXPECT_TRUE(fs::exists(folder / "readme.txt"));
    EXPECT_TRUE(host_.activities.empty());
    ASSERT_FALSE(bars_.empty()) << "the large file's transfer was never shown";
    for (double bar : bars_) {
      EXPECT_GE(bar, 0.0);
      EXPECT_LE(bar, 100.0);
    }
  }

  testing::GameTeam team_;
  std::string picture_;
  FakeHost host_;
  std::shared_ptr<JoinGame> view_;
  std::vector<double> bars_;
};

TEST_F(JoinCopies, ARepositoryByItsPathOrItsFileAddressComesWithItsLargeFiles) {
  const std::pair<std::string, std::string> cases[] = {
      {"by-path", team_.remote().string()},
      {"by-file-address", "file://" + team_.remote().string()},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(text);
    host_.joined.clear();
    bars_.clear();
    const fs::path where = fresh_where(name);
    join(where, "  " + text + "\n");
    expect_whole_game(where / "remote");
  }
}

TEST_F(JoinCopies, TeamAndGameComeFromGitHubAndTheirLargeFilesFromTheirOwnRemote) {
  testing::StandInGitHub github(team_.sandbox().root() / "github");
  if (!github.listening()) GTEST_SKIP() << "the stand-in GitHub did not start";
  const fs::path served = team_.sandbox().root() / "served";
  fs::create_directories(served / "owls");
  fs::create_directory_symlink(team_.remote(), served / "owls" / "tower.git");
  github.serve_git(served);
  // As this computer would be set up for GitHub, but pointing at the
  // stand-in; the large files live beside the repository, in the team's
  // own Git LFS remote.
  team_.sh(team_.sandbox().root(), "git config --global url." + github.web() + "/.insteadOf https://github.com/");
  // The variable, not the setting: a machine may set it, and it wins.
  testing::ScopedEnv env;
  env.set("GIT_SSL_CAINFO", github.ca_file().string());
  team_.sh(team_.sandbox().root(), "git config --global lfs.url file://" + team_.remote().string());

  const fs::path where = fresh_where("games");
  join(where, "owls/tower");
  expect_whole_game(where / "tower");
  EXPECT_FALSE(github.seen("/owls/tower.git/info/refs").empty()) << "the copy did not come from the stand-in";
}

TEST_F(JoinCopies, AFailedCopyLeavesNoFolderAndTheDialogOpenWithWhatGitSaid) {
  const fs::path where = fresh_where("games");
  join(where, (team_.sandbox().root() / "nowhere.git").string());
  EXPECT_TRUE(host_.joined.empty());
  EXPECT_TRUE(host_.closed.empty());
  EXPECT_TRUE(host_.activities.empty());
  EXPECT_FALSE(fs::exists(where / "nowhere"));
  EXPECT_TRUE(fs::is_empty(where));
  const ui::Element body = view_->frame().body;
  EXPECT_EQ(text_of(body, "join-problem-message"), "The game could not be copied from that address.");
  EXPECT_NE(text_of(body, "join-problem-details").find("nowhere.git"), std::string::npos);
  EXPECT_TRUE(enabled(body, "join-game"));
}

}  // namespace
}  // namespace tarnel::app::views::join
