/*
 * Checks the list of game folders, the path helpers it goes with, and the mute switch. Games and
 * Mute both load their state from a file through kept_in and write it back when it changes, so the
 * tests look at the file as well as the values. Several remove the file after loading, which makes
 * any later write visible.
 */
#include "app/games/games.h"

#include <gtest/gtest.h>

#include "app/mute/mute.h"
#include "platform/file_io.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"

namespace tarnel::app::games {
namespace {

namespace fs = std::filesystem;

TEST(GamePaths, WholeNameAndShort) {
  EXPECT_EQ(whole("/x//y/"), fs::path("/x/y"));
  EXPECT_EQ(whole("/x/./y"), fs::path("/x/y"));
  // Two dots are kept, because dropping them with the part before could name another folder where
  // that part is a link.
  EXPECT_EQ(whole("/x/../y"), fs::path("/x/../y"));
  EXPECT_EQ(whole(""), fs::path(""));
  EXPECT_EQ(whole("rel"), fs::current_path() / "rel");
  EXPECT_EQ(name("/home/ada/castle"), "castle");
  EXPECT_EQ(name("/home/ada/castle/"), "castle");
  EXPECT_EQ(name("/"), "/");
  // A path ending in two dots has no name of its own, so the whole path stands in, as it does for
  // the root.
  EXPECT_EQ(name("/a/.."), "/a/..");
  testing::ScopedEnv env;
  env.set("HOME", "/home/ada");
  EXPECT_EQ(short_name("/home/ada/Games/castle"), "~/Games/castle");
  EXPECT_EQ(short_name("/home/ada"), "~");
  // The text starts with /home/ada, yet adam is another folder: the home is matched by whole path
  // parts.
  EXPECT_EQ(short_name("/home/adam/x"), "/home/adam/x");
}

class GamesList : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch;
  fs::path file() const { return scratch / "cfg" / "game-folder"; }
  // The marker tells a file that cannot be read from one that is empty.
  std::string written() const { return platform::read_file(file()).value_or("<none>"); }
};

TEST_F(GamesList, FoldersInsideAGameCountAsTheGameOnce) {
  scratch.make_folder("a/game/.git");
  scratch.make_folder("a/game/sub");
  scratch.make_folder("b");
  const auto game = scratch / "a/game";
  // The first two lines both lead to the game, since sub lies below the folder holding .git. The
  // carriage return and the blank line must not become part of a path or an entry.
  scratch.write("cfg/game-folder", (game / "sub").string() + "\r\n" + game.string() + "\n\n" + (scratch / "b").string() + "\n");
  Games games = Games::kept_in(file());
  EXPECT_EQ(games.folders(), (std::vector<fs::path>{game, scratch / "b"}));
  EXPECT_TRUE(games.knows(game.string() + "/"));
}

TEST_F(GamesList, RememberMovesFirstAndWritesOnlyOnChange) {
  for (auto f : {"one", "two", "three"}) scratch.make_folder(f);
  scratch.write("cfg/game-folder", (scratch / "one").string() + "\n" + (scratch / "two").string() + "\n" +
                                       (scratch / "three").string() + "\n");
  Games games = Games::kept_in(file());
  fs::remove(file());
  games.remember(scratch / "one");
  EXPECT_EQ(written(), "<none>") << "the first folder again writes nothing";
  // Moving the third to the front keeps the others in order: one, two, three becomes three, one,
  // two.
  games.remember(scratch / "three");
  EXPECT_EQ(written(), (scratch / "three").string() + "\n" + (scratch / "one").string() + "\n" +
                           (scratch / "two").string() + "\n");
  games.forget(scratch / "one/");
  EXPECT_EQ(games.folders(), (std::vector<fs::path>{scratch / "three", scratch / "two"}));
  fs::remove(file());
  games.forget(scratch / "nowhere");
  EXPECT_EQ(written(), "<none>");
}

TEST_F(GamesList, LastAndListedSkipFoldersThatAreGone) {
  scratch.make_folder("Zed");
  scratch.make_folder("alpha");
  scratch.write("cfg/game-folder", (scratch / "gone").string() + "\n" + (scratch / "Zed").string() + "\n" +
                                       (scratch / "alpha").string() + "\n");
  Games games = Games::kept_in(file());
  EXPECT_EQ(games.last(), scratch / "Zed");
  // Sorting ignores case: by plain bytes Zed would come before alpha.
  EXPECT_EQ(games.listed(), (std::vector<fs::path>{scratch / "alpha", scratch / "Zed"}));
  EXPECT_EQ(games.folders().size(), 3u) << "gone folders stay listed in the file";
}

TEST(Mute, KeptWhileTheFileSaysMuted) {
  testing::ScratchFolder scratch;
  const auto path = scratch / "cfg" / "notifications";
  EXPECT_FALSE(mute::Mute::kept_in(path).muted);
  // Blank lines and spaces around the word do not matter, but its case does, as the next text
  // shows.
  scratch.write("cfg/notifications", " \n muted \n\n");
  EXPECT_TRUE(mute::Mute::kept_in(path).muted);
  scratch.write("cfg/notifications", "Muted\n");
  EXPECT_FALSE(mute::Mute::kept_in(path).muted);
  auto mute = mute::Mute::kept_in(path);
  mute.set(true);
  EXPECT_EQ(*platform::read_file(path), "muted\n");
  // Unmuting removes the file, and a missing file reads as not muted.
  mute.set(false);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace tarnel::app::games
