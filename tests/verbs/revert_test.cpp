#include "verbs/revert.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/game_team.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

class TakingBack : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    ben_ = team_.clone("ben", "Ben");
  }
  void ship(const fs::path& repo, const std::string& file, const std::string& content, const std::string& subject) {
    team_.sh(repo, "git pull -q --rebase origin main");
    team_.write(repo, file, content);
    team_.sh(repo, "git add -A && git commit -q -m '" + subject + "' && git push -q origin HEAD:main");
  }
  Ship latest(context::Context& context) {
    EXPECT_TRUE(fetch_remote(context).value());
    return recent_ships(context, 30).value().front();
  }
  GameTeam team_;
  fs::path ana_, ben_;
};

TEST(UndoSubject, TakeBacksReadAsRedoAndBack) {
  EXPECT_EQ(undo_subject("Add ship"), "Undo: Add ship");
  EXPECT_EQ(undo_subject("Undo: Add ship"), "Redo: Add ship");
  EXPECT_EQ(undo_subject("Redo: Add ship"), "Undo: Add ship");
  EXPECT_EQ(undo_subject("Undo"), "Undo: Undo");
}

TEST_F(TakingBack, ShipsAreListedAndOneIsRevertedOnTopOfMain) {
  ship(ana_, "jar.txt", "jar\n", "Add the jar");
  ship(ben_, "lid.txt", "lid\n", "Add\tthe lid");
  context::Context ana = team_.open(ana_);
  team_.write(ana_, "unsaved.txt", "mine\n");
  std::vector<Ship> ships = recent_ships(ana, 30).value();
  ASSERT_TRUE(fetch_remote(ana).value());
  ships = recent_ships(ana, 30).value();
  ASSERT_EQ(ships.size(), 3u);
  EXPECT_EQ(ships[0].subject, "Add\tthe lid");
  EXPECT_EQ(ships[0].author, "Ben");
  EXPECT_EQ(ships[0].files, std::vector<std::string>{"lid.txt"});
  EXPECT_EQ(ships[1].number, 2u);

  Reverted reverted = revert_ship(ana, ships[1], false).value();
  EXPECT_EQ(team_.sh(team_.remote(), "git rev-parse main"), reverted.commit + "\n");
  EXPECT_EQ(team_.sh(team_.remote(), "git log -1 --format=%B main"),
            "Undo: Add the jar\n\nTakes back " + ships[1].short_id + " (\"Add the jar\") by Ana.\n\nTarnel-Undo: " +
                ships[1].id + "\n\n");
  EXPECT_EQ(team_.sh(team_.remote(), "git ls-tree --name-only main"), "lid.txt\nreadme.txt\n");
  EXPECT_EQ(ana.git.sha(ana.main_ref).value(), reverted.commit);
  // The folder, its branch and its unsaved change are as they were.
  EXPECT_TRUE(fs::exists(ana_ / "jar.txt") && fs::exists(ana_ / "unsaved.txt"));
  EXPECT_EQ(team_.sh(ana_, "git worktree list | wc -l"), "1\n");

  auto again = revert_ship(ana, ships[1], false);
  EXPECT_EQ(again.error().message(), "There is nothing left of \"Add the jar\" to take back. It has already been undone.");
}

// Files listed ahead of a fetch stand only for the main they were listed
// from: once the fetch has moved main they are listed again.
TEST_F(TakingBack, FilesListedBeforeTheFetchCountOnlyWhereMainStayed) {
  ship(ana_, "jar.txt", "jar\n", "Add the jar");
  context::Context ana = team_.open(ana_);
  ASSERT_TRUE(fetch_remote(ana).value());
  std::string main = ana.git.sha(ana.main_ref).value();
  auto listed_from = [](std::string commit) {
    return std::make_shared<process::Alongside<ShipFilesAhead>>([commit] {
      return ShipFilesAhead{commit, {{commit, {"listed ahead.txt"}}}};
    });
  };
  std::vector<Ship> ships = recent_ships(ana, 30, listed_from(main)).value();
  ASSERT_FALSE(ships.empty());
  EXPECT_EQ(ships[0].files, std::vector<std::string>{"listed ahead.txt"});

  ship(ben_, "lid.txt", "lid\n", "Add the lid");
  ASSERT_TRUE(fetch_remote(ana).value());
  ships = recent_ships(ana, 30, listed_from(main)).value();
  ASSERT_EQ(ships.size(), 3u);
  EXPECT_EQ(ships[0].files, std::vector<std::string>{"lid.txt"});
  EXPECT_EQ(ships[1].files, std::vector<std::string>{"jar.txt"});

  // Listed for real, ahead of the fetch that finds main where it was.
  ships = recent_ships(ana, 30, begin_ship_files(ana, 30)).value();
  EXPECT_EQ(ships[0].files, std::vector<std::string>{"lid.txt"});
}

// Listed ahead in parts, a folder at a time, the ships' files are those
// one listing gives, in its order: a first ship of files in many folders, a
// folder taken away whole, a file turned into a folder, a merge shown
// against its first parent, files at the top and names that sort apart
// from their folders.
TEST_F(TakingBack, FilesListedInPartsAreThoseOfOneListing) {
  team_.sh(
      ana_,
      "git pull -q --rebase origin main && mkdir -p Art/a Art/b Code/x Code/y Levels Old && "
      "for d in Art/a Art/b Code/x Code/y Levels Old; do echo 1 > $d/f.txt; echo 1 > $d/g.txt; "
      "done && echo 1 > Art.txt && echo 1 > Art-b.txt && echo 1 > top && git add -A && "
      "git commit -qm many && git rm -rq Old && echo 2 > Code/x/f.txt && git commit -qm gone && "
      "git rm -q top && mkdir top && echo 3 > top/inside && echo 3 > Art/a/f.txt && git add -A && "
      "git commit -qm folder && git checkout -qb side && echo 4 > Levels/new.txt && "
      "echo 4 > Art/b/f.txt && git add -A && git commit -qm side && git checkout -q main && "
      "echo 5 > Code/y/g.txt && git commit -qam mine && git merge -q --no-edit side && "
      "git push -q origin HEAD:main");
  context::Context ana = team_.open(ana_);
  ASSERT_TRUE(fetch_remote(ana).value());
  std::vector<Ship> parted = recent_ships(ana, 30, begin_ship_files(ana, 30)).value();
  std::vector<Ship> whole = recent_ships(ana, 30).value();
  ASSERT_EQ(parted.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE(whole[i].subject);
    EXPECT_EQ(parted[i].id, whole[i].id);
    EXPECT_EQ(parted[i].files, whole[i].files);
  }
  ASSERT_GE(whole.size(), 5u);
  EXPECT_EQ(whole[0].files, (std::vector<std::string>{"Art/b/f.txt", "Levels/new.txt"}));
}

TEST_F(TakingBack, WorkBuiltOnTopCannotBeTakenBack) {
  ship(ana_, "jar.txt", "jar\n", "Add the jar");
  ship(ben_, "jar.txt", "a better jar\n", "Improve the jar");
  context::Context ana = team_.open(ana_);
  ASSERT_TRUE(fetch_remote(ana).value());
  Ship first = recent_ships(ana, 30).value()[1];
  auto refused = revert_ship(ana, first, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::CannotTakeBack);
  EXPECT_EQ(refused.error().hints().front(), "Files that newer work has since changed: jar.txt");
  EXPECT_EQ(team_.sh(ana_, "git worktree list | wc -l"), "1\n");
}

// Ana takes a ship back while Ben ships: Ana's first push loses, and her
// take-back is made again on top of Ben's ship.
TEST_F(TakingBack, AnUndoRacingATeammatesShipIsMadeAgainOnTheNewMain) {
  ship(ana_, "jar.txt", "jar\n", "Add the jar");
  context::Context ana = team_.open(ana_);
  Ship jar = latest(ana);
  team_.sh(ben_, "git pull -q origin main");
  team_.write(ben_, "lid.txt", "lid\n");
  team_.sh(ben_, "git add -A && git commit -q -m 'Add the lid'");
  bool ben_shipped = false;
  // Ben's ship lands while Ana's take-back sits in its worktree.
  SetAsideStep race = [&](const git::Git&) -> TarnelResult<std::optional<SetAside>> {
    if (!ben_shipped) {
      team_.sh(ben_, "git push -q origin HEAD:main");
      ben_shipped = true;
    }
    return std::optional<SetAside>();
  };
  Reverted reverted = revert_ship(ana, jar, false, race).value();
  EXPECT_EQ(team_.sh(team_.remote(), "git log --format=%s main"), "Undo: Add the jar\nAdd the lid\nAdd the jar\nBegin the game\n");
  EXPECT_EQ(team_.sh(team_.remote(), "git rev-parse main"), reverted.commit + "\n");

  // An unreachable remote after a refused push fails at once.
  ship(ben_, "cup.txt", "cup\n", "Add the cup");
  team_.sh(ana_, "git remote set-url origin " + (team_.sandbox().root() / "gone.git").string());
  Ship lid = recent_ships(ana, 30).value().front();
  auto offline = revert_ship(ana, lid, true);
  EXPECT_EQ(offline.error().message(), "Could not update main on GitHub. Nothing was changed.");
}

}  // namespace
}  // namespace tarnel::verbs
