/*
 * Pins the rules for what a build may contain: file paths, link targets, address labels and file
 * entries. The path and link checks give back the reason for a refusal, or nothing when the value
 * is accepted, and most limits are tried on both sides of their edge. Link targets are held to
 * rules for names as well as to staying inside the build.
 */
#include "release/build_files.h"

#include <gtest/gtest.h>

#include "cas/packframe.h"

namespace tarnel::release {
namespace {

using std::string_view_literals::operator""sv;

TEST(PathProblem, EachRuleInItsOrder) {
  struct Case {
    std::string path;
    std::optional<std::string_view> problem;
  };
  const std::string_view reserved = "has a name in it that Windows keeps for itself";
  const std::string_view character = "has a character in it that Windows does not allow in a name";
  const std::string_view trimmed = "has a name in it that ends in a dot or a space, which Windows takes off";
  // Each round adds one slash, so deep + "a" has 64 of them, one too many.
  std::string deep;
  for (int i = 0; i < 64; ++i) deep += "a/";
  // A reserved name counts in either case, with an extension, with a space before the dot, and
  // with a superscript digit; "console.txt", "com10" and "COM0" only resemble one. The name of
  // 1025 letters breaks both length rules and gets the message about the whole path, so that rule
  // is asked before the one for a single name.
  const std::vector<Case> cases = {
      {"data/level.bin", std::nullopt},
      {"con.txt", reserved},
      {"Aux", reserved},
      {"dir/com1.png", reserved},
      {"LPT\u00b2", reserved},
      {"nul .txt", reserved},
      {"CONIN$", reserved},
      {"console.txt", std::nullopt},
      {"com10", std::nullopt},
      {"COM0", std::nullopt},
      {"a?b", character},
      {"tab\there", character},
      {"a\u0085b", character},
      {"x\"y", character},
      {"notes.", trimmed},
      {"notes ", trimmed},
      {std::string(255, 'n'), std::nullopt},
      {std::string(256, 'n'), "has a name in it that is too long"},
      {std::string(1025, 'n'), "is too long, or in too many folders"},
      {deep + "a", "is too long, or in too many folders"},
      {"a//b", "is not a path a game's file can have"},
      {".git/config", "is not a path a game's file can have"},
      {"back\\slash", "is not a path a game's file can have"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_problem(c.path), c.problem) << c.path;
  // 63 slashes are still allowed.
  EXPECT_EQ(path_problem(deep.substr(2) + "a"), std::nullopt);
}

TEST(LinkProblem, StaysAmongTheBuildsFiles) {
  const std::optional<std::string_view> ok;
  const std::optional<std::string_view> out = "points out of the build"sv;
  const std::optional<std::string_view> outside = "does not point to one of the build's own files"sv;
  EXPECT_EQ(link_problem("a/b/link", "../x"), ok);
  // The target is followed from the folder holding the link: from "a/b", two steps up reach the
  // top of the build, which is still inside. A third step, below, leaves it.
  EXPECT_EQ(link_problem("a/b/link", "../../x"), ok);
  EXPECT_EQ(link_problem("a/b/link", "./../x/"), ok);
  EXPECT_EQ(link_problem("a/b/link", "../../../x"), out);
  // Refused although it reads as "a/b/y": ".." is accepted only ahead of the names. On disk x
  // could itself be a link, and ".." would then lead elsewhere.
  EXPECT_EQ(link_problem("a/b/link", "x/../y"), out);
  EXPECT_EQ(link_problem("link", "/etc/passwd"), outside);
  EXPECT_EQ(link_problem("link", ""), outside);
  // One byte over the limit of 1000, the same limit that is_build_file sets for the size of a
  // symlink.
  EXPECT_EQ(link_problem("link", std::string(1001, 'a')), outside);
  EXPECT_EQ(link_problem("link", "con"), outside);
  EXPECT_EQ(link_problem("link", "a//b"), outside);
}

TEST(AddressLabel, ChannelGameTeamUnderSixtyFourBytes) {
  // The label puts the game before the team, while the arguments come as channel, team, game.
  EXPECT_EQ(address_label("live", "acme", "town"), "live--town--acme");
  // 27 + 2 + 16 + 2 + 16 = 63, the longest label DNS allows; one more letter in the channel gives
  // nothing back.
  EXPECT_EQ(address_label(std::string(27, 'c'), std::string(16, 't'), std::string(16, 'g'))->size(), 63u);
  EXPECT_EQ(address_label(std::string(28, 'c'), std::string(16, 't'), std::string(16, 'g')), std::nullopt);
}

// Leaves id and recipe at their defaults, so a test sets them itself where they matter.
cas::FileSpec spec(std::uint64_t size, std::uint16_t mode = cas::kModePlain, bool mapped = false) {
  cas::FileSpec made;
  made.size = size;
  made.mode = mode;
  made.mapped = mapped;
  return made;
}

TEST(IsBuildFile, ModesSizesAndForms) {
  EXPECT_TRUE(is_build_file(spec(10)));
  cas::FileSpec empty = spec(0);
  EXPECT_FALSE(is_build_file(empty));
  // An empty file is accepted only with the id that belongs to empty content.
  empty.id = cas::packframe::chunk_id({});
  EXPECT_TRUE(is_build_file(empty));
  // A file that is not mapped may have up to 16 MiB (16777216 bytes), a mapped one up to 1 TiB (2
  // to the 40th).
  EXPECT_TRUE(is_build_file(spec(16777216)));
  EXPECT_FALSE(is_build_file(spec(16777217)));
  EXPECT_TRUE(is_build_file(spec(std::uint64_t{1} << 40, cas::kModePlain, true)));
  EXPECT_FALSE(is_build_file(spec((std::uint64_t{1} << 40) + 1, cas::kModePlain, true)));
  EXPECT_TRUE(is_build_file(spec(5, cas::kModeExecutable)));
  EXPECT_TRUE(is_build_file(spec(1000, cas::kModeSymlink)));
  EXPECT_FALSE(is_build_file(spec(1001, cas::kModeSymlink)));
  // Small enough for a link, but a link may not be mapped.
  EXPECT_FALSE(is_build_file(spec(10, cas::kModeSymlink, true)));
  // The octal mode of a directory, which is not a file of a build.
  EXPECT_FALSE(is_build_file(spec(10, 0040000)));
  cas::FileSpec unwrapped = spec(10);
  // Having a recipe at all rules out a file that is not mapped.
  unwrapped.recipe = cas::Hash32{};
  EXPECT_FALSE(is_build_file(unwrapped));
}

}  // namespace
}  // namespace tarnel::release
