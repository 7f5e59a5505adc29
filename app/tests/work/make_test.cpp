/*
 * Checks how a game begins, either in a new folder or from one that already holds files. The first
 * tests take the parts alone: which folder names are accepted, and how an engine's ignore lines
 * join those already in a file. The MakeGame tests then run create and adopt with real git and
 * read back the history, the tracked files and the bytes on disk. A refusal has to leave behind
 * what was there before, so several tests compare the folder after a failure.
 */
#include "app/work/make.h"

#include <gtest/gtest.h>

#include "app/work/folder_names.h"
#include "app/work/queries.h"
#include "support/game_team.h"
#include "git_games.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::app::work {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;
using testing::read_file_text;
using testing::ScratchFolder;

// An empty name passes here, so create has to refuse it separately with "The game needs a name."
// Control characters fail, including 0xc2 0x9f, which is U+009F in UTF-8, while the accented
// letter in the last row is fine.
TEST(FolderNames, RefuseWhatSomeSystemCannotName) {
  const std::pair<const char*, bool> cases[] = {
      {"Castle", true}, {"", true},       {".hidden", false}, {"dots.", false}, {"a:b", false},
      {"a|b", false},   {"tab\there", false}, {"c\xc2\x9f", false}, {"caf\xc3\xa9", true},
  };
  for (const auto& [name, ok] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_folder_name(name), ok);
  }
}

// Comments and blank lines of the engine's text are not carried over. Of its three patterns,
// Library/ is already in the file, so Temp/ and Logs/ are added, the latter with its indentation
// kept.
TEST(AddLines, AddsOnlyWhatIsMissingUnderOneHeader) {
  ScratchFolder folder;
  const fs::path file = folder / ".gitignore";
  const std::string engine_lines = "# Made by the engine\nLibrary/\n\nTemp/\n  Logs/\n";

  // The last line has no line feed, so one must be written before the blank line and the header,
  // or the new text would run on from "*.tmp".
  folder.write(".gitignore", "Library/\n*.tmp");
  ASSERT_TRUE(add_lines(file, engine_lines, Engine::Unity));
  EXPECT_EQ(read_file_text(file), "Library/\n*.tmp\n\n# What Tarnel adds for Unity.\nTemp/\n  Logs/\n");
  ASSERT_TRUE(add_lines(file, engine_lines, Engine::Unity));
  EXPECT_EQ(read_file_text(file), "Library/\n*.tmp\n\n# What Tarnel adds for Unity.\nTemp/\n  Logs/\n")
      << "a second time finds nothing missing and writes nothing";

  fs::remove(file);
  ASSERT_TRUE(add_lines(file, engine_lines, Engine::Unity));
  EXPECT_EQ(read_file_text(file), engine_lines) << "no file: the whole text";
}

// The single byte 0xe9 is not valid UTF-8, so the old content must be kept as bytes and only added
// to. "Build/\r\n" still counts as having "Build/", which leaves Export/ as the one missing line.
TEST(AddLines, KeepsAFileThatIsNotUtf8ByteForByte) {
  ScratchFolder folder;
  const std::string latin1 = "# caf\xe9 notes\nBuild/\r\n";
  folder.write(".gitignore", latin1);
  ASSERT_TRUE(add_lines(folder / ".gitignore", "Build/\nExport/\n", Engine::Godot));
  EXPECT_EQ(read_file_text(folder / ".gitignore"), latin1 + "\n# What Tarnel adds for Godot.\nExport/\n");
}

class MakeGame : public GitGames {
 protected:
  // The spaces are there to be trimmed: the commit's author below is "Ada".
  const Identity ada_{" Ada ", " ada@example.com "};
};

TEST_F(MakeGame, ANewGameIsCommittedUnderItsTrimmedName) {
  auto made = create(parent(), "  Castle  ", Engine::Godot, ada_);
  ASSERT_TRUE(made) << made.error().message << "\n" << made.error().details;
  EXPECT_EQ(*made, parent() / "Castle");
  EXPECT_EQ(team_.sh(*made, "git log --format=%s%n%an"), "Begin Castle\nAda\n");
  EXPECT_EQ(team_.sh(*made, "git ls-files"), ".gitattributes\n.gitignore\n.tarnel-version\n");
  // With no earlier .gitignore the engine's text goes in whole, without the header for added
  // lines.
  EXPECT_EQ(read_file_text(*made / ".gitignore"), engine::gitignore(Engine::Godot));
}

TEST_F(MakeGame, NamesAndFoldersAreCheckedFirst) {
  fs::create_directories(parent() / "Taken");
  ScratchFolder::write_file(parent() / "Taken" / "mine.txt", "mine");
  struct Case {
    fs::path folder;
    const char* name;
    std::string message;
    std::size_t hints;
  };
  // A blank name and an unusable one get different messages, and only the second comes with a
  // hint. "Taken" is refused because it holds a file.
  const Case cases[] = {
      {parent(), " \t", "The game needs a name.", 0},
      {parent(), "Castle.", "That name cannot be a folder's name.", 1},
      {parent(), "a:b", "That name cannot be a folder's name.", 1},
      {parent() / "nowhere", "Castle", "The folder " + (parent() / "nowhere").string() + " does not exist.", 0},
      {parent(), "Taken", "There is already a \"Taken\" in that folder.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = create(c.folder, c.name, std::nullopt, ada_);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, c.message);
    EXPECT_EQ(made.error().hints.size(), c.hints);
  }
}

TEST_F(MakeGame, AStrangerMakesNothing) {
  // The sandbox's git knows nobody: without an identity the game cannot be
  // signed, and the folder it began goes again.
  auto made = create(parent(), "Castle", std::nullopt, std::nullopt);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "Git has not been told who you are, so the game's first version cannot be signed.");
  EXPECT_FALSE(fs::exists(parent() / "Castle"));

  // The other half of the rule: create removes a folder it made itself, but one that was there
  // before stays, along with the leftover in it.
  fs::create_directories(parent() / "Mac");
  ScratchFolder::write_file(parent() / "Mac" / ".DS_Store", "finder");
  ASSERT_FALSE(create(parent(), "Mac", std::nullopt, std::nullopt));
  EXPECT_TRUE(fs::exists(parent() / "Mac" / ".DS_Store")) << "a folder that was there stays";
}

TEST_F(MakeGame, AdoptingAppendsTheEnginesMissingLinesAndBeginsTheGame) {
  const fs::path folder = parent() / "Jar";
  fs::create_directories(folder);
  ScratchFolder::write_file(folder / ".gitignore", "/[Ll]ibrary/\n");
  ScratchFolder::write_file(folder / "level.txt", "one\n");
  auto adopted = adopt(folder, Engine::Unity, ada_, {});
  ASSERT_TRUE(adopted) << adopted.error().message << "\n" << adopted.error().details;
  const std::string ignore = read_file_text(folder / ".gitignore");
  EXPECT_TRUE(ignore.starts_with("/[Ll]ibrary/\n\n# What Tarnel adds for Unity.\n/*/[Ll]ibrary/\n")) << ignore;
  // The file's own copy stands at the very start with no line feed before it, so this search can
  // find only a second copy.
  EXPECT_EQ(ignore.find("\n/[Ll]ibrary/\n"), std::string::npos) << "a line the file had is not added again";
  EXPECT_EQ(team_.sh(folder, "git log --format=%s"), "Begin Jar\n");
  EXPECT_NE(team_.sh(folder, "git ls-files").find("level.txt"), std::string::npos);

  // The first adopt made the folder a game, so it cannot be adopted twice, and neither can a
  // folder inside it.
  auto again = adopt(folder, Engine::Unity, ada_, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "This folder is already part of a game.");
  fs::create_directories(folder / "inner");
  EXPECT_FALSE(adopt(folder / "inner", std::nullopt, ada_, {}));
}

// Adopting would add to .gitignore, replace .tarnel-version and create .git and .gitattributes.
// The refusal over .env must undo or avoid each of these, and the bytes of the ignore file, which
// is not UTF-8, must match exactly.
TEST_F(MakeGame, AnAdoptRefusedForPrivateFilesLeavesTheFolderAsItWas) {
  const fs::path folder = parent() / "Jar";
  fs::create_directories(folder);
  const std::string latin1_ignore = "# caf\xe9\n*.log\n";
  ScratchFolder::write_file(folder / ".gitignore", latin1_ignore);
  ScratchFolder::write_file(folder / ".tarnel-version", "v0.0.1\n");
  ScratchFolder::write_file(folder / ".env", "SECRET=1\n");
  auto adopted = adopt(folder, Engine::Unity, ada_, {});
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error().kind, 2);
  EXPECT_EQ(adopted.error().hints,
            std::vector<std::string>{"If they should stay private, add their names to the folder's .gitignore file first."});
  EXPECT_FALSE(fs::exists(folder / ".git"));
  EXPECT_EQ(read_file_text(folder / ".gitignore"), latin1_ignore);
  EXPECT_EQ(read_file_text(folder / ".tarnel-version"), "v0.0.1\n");
  EXPECT_FALSE(fs::exists(folder / ".gitattributes"));

  // Naming the file in the last argument allows it, and the same folder then goes through, so the
  // refusal left nothing that blocks a second try.
  auto shared = adopt(folder, Engine::Unity, ada_, {".env"});
  ASSERT_TRUE(shared) << shared.error().message;
}

// A stranger is someone whose email git does not have at all; an empty value still counts as an
// answer. A loose folder exists and lies in no game at any depth above it, so a missing folder is
// not loose either.
TEST_F(MakeGame, StrangersAndLooseFolders) {
  const fs::path clone = team_.clone("ana", "Ana");
  EXPECT_FALSE(is_stranger(clone));
  team_.sh(clone, "git config user.email ''");
  EXPECT_FALSE(is_stranger(clone)) << "an empty value counts as given";
  team_.sh(clone, "git config --unset user.email");
  EXPECT_TRUE(is_stranger(clone));

  fs::create_directories(clone / "deep" / "er");
  EXPECT_FALSE(is_loose(clone / "deep" / "er"));
  EXPECT_TRUE(is_loose(parent()));
  EXPECT_FALSE(is_loose(parent() / "nowhere"));
}

}  // namespace
}  // namespace tarnel::app::work
