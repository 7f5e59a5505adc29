/*
 * Pins down how a name typed by a person becomes a path inside the game, and how such a path then
 * picks files out of a list. The path test needs a real game folder on disk, because absolute
 * paths and a symbolic link are part of it; the lookup and error tests work on plain strings.
 */
#include "verbs/locks/naming.h"

#include <gtest/gtest.h>

#include "support/game_team.h"

namespace tarnel::verbs::locks {
namespace {

namespace fs = std::filesystem;

TEST(TypedPath, BecomesRelativeToTheGameWhereItCan) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GameTeam team;
  fs::path repo = team.lone("game");
  context::Context game = team.open(repo);
  std::string top = game.folder.string();
  // A path typed through this link shares no leading text with the game's folder, so comparing
  // strings alone could not tell that it lies inside the game.
  fs::create_directory_symlink(game.folder, team.sandbox().root() / "link");
  std::string link = (team.sandbox().root() / "link").string();

  struct Case {
    std::string typed;
    std::string path;
  };
  // A path stays absolute only when it lies outside the game; the game's folder itself and blank
  // input both give an empty path. The byte ff is never valid UTF-8, so it comes out as U+FFFD,
  // the bytes ef bf bd.
  const Case cases[] = {
      {"  ./assets/Jar.rbxm/ ", "assets/Jar.rbxm"},
      {"assets//", "assets"},
      {top + "/assets/Jar.rbxm", "assets/Jar.rbxm"},
      {top + "//assets/Jar.rbxm", "assets/Jar.rbxm"},
      {top, ""},
      {top + "/", ""},
      {link + "/assets/Jar.rbxm", "assets/Jar.rbxm"},  // the game through a link
      {top + "-other/Jar.rbxm", top + "-other/Jar.rbxm"},  // a sibling folder is no part of the game
      {"/elsewhere/Jar.rbxm", "/elsewhere/Jar.rbxm"},
      {top + "/assets/\xff.rbxm", "assets/\xef\xbf\xbd.rbxm"},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(typed_path(game, c.typed), c.path) << c.typed;
}

TEST(Named, ResolvesExactlyThenAsAFolderThenByTheEnding) {
  // "levels/Cave.umap" is one whole path and also the ending of another, so the exact match has to
  // win before endings are tried, or the answer would be Several.
  const std::vector<std::string> files = {"assets/Jar.rbxm", "assets/Jar.rbxm.meta", "assets/Jar.rbxm/inner.png",
                                          "levels/Cave.umap", "old/levels/Cave.umap", "readme.txt"};
  using Kind = Named::Kind;
  struct Case {
    std::string name;
    Named named;
  };
  const Case cases[] = {
      {"assets/Jar.rbxm", {Kind::One, {"assets/Jar.rbxm"}}},  // a file beats a folder of the same name
      {"assets", {Kind::Folder, {"assets/Jar.rbxm", "assets/Jar.rbxm.meta", "assets/Jar.rbxm/inner.png"}}},
      {"Jar.rbxm.meta", {Kind::One, {"assets/Jar.rbxm.meta"}}},
      {"Cave.umap", {Kind::Several, {"levels/Cave.umap", "old/levels/Cave.umap"}}},
      {"levels/Cave.umap", {Kind::One, {"levels/Cave.umap"}}},
      {"jar.rbxm", {}},  // letter case counts
      {"ets/Jar.rbxm", {}},  // an ending is whole parts
      {"../readme.txt", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(named(files, c.name), c.named) << c.name;
}

TEST(Named, ANameThatFitsSeveralFilesIsRefusedNamingThem) {
  TarnelError error = ambiguous_name_error("Jar.rbxm", {"a/Jar.rbxm", "b/Jar.rbxm"});
  EXPECT_EQ(error.message(), "More than one file is called \"Jar.rbxm\": a/Jar.rbxm, b/Jar.rbxm.");
  EXPECT_EQ(error.hints(), std::vector<std::string>{"Give more of its path. Nothing was changed."});
  EXPECT_EQ(error.kind(), ErrorKind::Ordinary);
}

}  // namespace
}  // namespace tarnel::verbs::locks
