/*
 * Checks the folding of names to one key and the Paths set built up from a build's files. Paths
 * remembers the spelling first added for each file and folder, refuses a later path that would
 * meet it on a system that ignores case or accent form, and answers lookups in any spelling. The
 * expectations of a test share one set, so their order matters.
 */
#include "release/paths.h"

#include <gtest/gtest.h>

namespace tarnel::release {
namespace {

TEST(Fold, OneKeyForEverySpellingOfAName) {
  EXPECT_EQ(fold("README.md"), "readme.md");
  EXPECT_EQ(fold("\u00c9t\u00e9"), fold("e\u0301te\u0301"));
  EXPECT_EQ(fold("\u00c9t\u00e9"), fold("E\u0301TE\u0301"));
  EXPECT_EQ(fold("STRASSE"), "strasse");
  // Marks in a run are put in one order.
  EXPECT_EQ(fold("a\u0323\u0301"), fold("a\u0301\u0323"));
  // The dotless i stays apart from i.
  EXPECT_NE(fold("\u0131"), fold("i"));
  EXPECT_EQ(fold("\u03a3"), fold("\u03c3"));
}

TEST(Paths, RefusesNamesThatWouldBeOneElsewhere) {
  Paths paths;
  EXPECT_EQ(paths.add("README.md"), std::nullopt);
  EXPECT_EQ(paths.add("Readme.md"),
            "\"README.md\" and \"Readme.md\" in \"Readme.md\" are one name on a Mac or on Windows");
  EXPECT_EQ(paths.add("README.md"), "\"README.md\" in \"README.md\" is there twice");
  EXPECT_EQ(paths.add("a/b"), std::nullopt);
  EXPECT_EQ(paths.add("a/c"), std::nullopt);
  EXPECT_EQ(paths.add("x"), std::nullopt);
  // "x" is already a file, so it cannot also be a folder; the next line tries the reverse, a file
  // named like the folder "a".
  EXPECT_EQ(paths.add("x/y"), "\"x\" in \"x/y\" is there twice");
  EXPECT_EQ(paths.add("a"), "\"a\" in \"a\" is there twice");
  EXPECT_EQ(paths.add("caf\u00e9.png"), std::nullopt);
  EXPECT_EQ(paths.add("cafe\u0301.png"),
            "\"caf\u00e9.png\" and \"cafe\u0301.png\" in \"cafe\u0301.png\" are one name on a Mac or on "
            "Windows");
  // The clash lies in the folder and not in the file, so the message names the two folder
  // spellings.
  EXPECT_EQ(paths.add("A/d"), "\"a\" and \"A\" in \"A/d\" are one name on a Mac or on Windows");
  EXPECT_EQ(paths.add("bad/con.txt"), "\"bad/con.txt\" has a name in it that Windows keeps for itself");
  // The tab appears in the message as a backslash and a t, so the text stays readable.
  EXPECT_EQ(paths.add("tab\there"),
            "\"tab\\there\" has a character in it that Windows does not allow in a name");
  // Only "a" counts. It is counted once for its two files, and the refused paths "A/d" and
  // "bad/con.txt" added no folder.
  EXPECT_EQ(paths.folders(), 1u);
}

TEST(Paths, SpelledAndRoom) {
  Paths paths;
  EXPECT_TRUE(paths.has_room("anything"));
  ASSERT_EQ(paths.add("Art/Hero.png"), std::nullopt);
  // The answer has the spelling first added, with a flag that is true for a folder.
  EXPECT_EQ(paths.spelled("art/hero.PNG"), (Paths::Spelled{"Art/Hero.png", false}));
  EXPECT_EQ(paths.spelled("ART"), (Paths::Spelled{"Art", true}));
  EXPECT_EQ(paths.spelled("art/hero.png/x"), std::nullopt);
  EXPECT_EQ(paths.spelled("art/other.png"), std::nullopt);
  EXPECT_TRUE(paths.has_room("art/other.png"));
  EXPECT_TRUE(paths.has_room("Sound/x.wav"));
  // There is no room where a file or folder already stands, nor, two lines down, beneath a file.
  EXPECT_FALSE(paths.has_room("ART/HERO.PNG"));
  EXPECT_FALSE(paths.has_room("art"));
  EXPECT_FALSE(paths.has_room("art/hero.png/inside"));
}

TEST(Paths, AtMostAQuarterMillionFolders) {
  Paths paths;
  // Each path brings one new folder, so the loop fills the set exactly to its limit and the next
  // folder is refused. ASSERT stops at the first failure instead of repeating it for every round.
  for (std::uint64_t i = 0; i < kMaxBuildFolders; ++i) {
    ASSERT_EQ(paths.add("f" + std::to_string(i) + "/x"), std::nullopt);
  }
  EXPECT_EQ(paths.add("one-more/x"), "\"one-more/x\" is one folder more than the 262144 a build may have");
}

}  // namespace
}  // namespace tarnel::release
