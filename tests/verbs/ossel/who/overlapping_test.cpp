/*
 * Checks how this folder's unsaved paths and scene parts are matched against a teammate's. The
 * first test runs overlapping over a table of presence pairs and compares the exact list returned.
 * The second asks scenes_overlap the yes-or-no question for one scene path at a time.
 */
#include "verbs/ossel/who/overlapping.h"

#include <gtest/gtest.h>

namespace tarnel::verbs::ossel::who {
namespace {

using Texts = std::vector<std::string>;

// Both sides of a case get the same work name, so the cases differ only in their paths and parts.
tolva_client::Presence presence(Texts paths, Texts nodes) {
  tolva_client::Presence p;
  p.work = "someone/work";
  p.unsaved_paths = std::move(paths);
  p.unsaved_nodes = std::move(nodes);
  return p;
}

TEST(Overlapping, TeammatesPartsAndFilesAgainstThisFoldersUnsavedWork) {
  const struct {
    const char* what;
    tolva_client::Presence here;
    tolva_client::Presence theirs;
    // Entries are spelled the teammate's way: our Art/Hero.PNG against their art/hero.png gives
    // art/hero.png.
    Texts want;
  } cases[] = {
      {"a part of a scene we have unsaved whole",
       presence({"Level.tscn"}, {}), presence({"Level.tscn"}, {"Level.tscn#Player"}), {"Level.tscn#Player"}},
      {"we edit other parts of that scene: only overlapping parts",
       presence({"Level.tscn"}, {"Level.tscn#Enemy"}),
       presence({"Level.tscn"}, {"Level.tscn#Player", "Level.tscn#Enemy#position"}), {"Level.tscn#Enemy#position"}},
      {"a part inside ours", presence({"Level.tscn"}, {"Level.tscn#Player"}),
       presence({"Level.tscn"}, {"Level.tscn#Player/Sword"}), {"Level.tscn#Player/Sword"}},
      {"a whole file we edit by parts", presence({"Level.tscn"}, {"Level.tscn#Player"}),
       presence({"Level.tscn"}, {}), {"Level.tscn"}},
      {"paths differing only in ASCII case", presence({"Art/Hero.PNG"}, {}), presence({"art/hero.png"}, {}),
       {"art/hero.png"}},
      {"case-blind parts too", presence({"level.TSCN"}, {}), presence({"Level.tscn"}, {"Level.tscn#Player"}),
       {"Level.tscn#Player"}},
      {"nothing in common", presence({"a.png"}, {"Level.tscn#Player"}),
       presence({"b.png", "Level.tscn"}, {"Level.tscn#Enemy"}), {}},
      {"names of any shape are only compared", presence({"x; rm -rf ~|y"}, {}),
       presence({"x; rm -rf ~|y", "#"}, {"##", "#a#b#c"}), {"x; rm -rf ~|y"}},
  };
  for (const auto& each : cases) {
    // Names the row in a failure message, since the rows share one expectation.
    SCOPED_TRACE(each.what);
    EXPECT_EQ(overlapping(each.here, each.theirs), each.want);
  }
}

TEST(Overlapping, ScenesOverlapOnlyThroughTargetsOfTheGivenPath) {
  const Texts mine{"Level.tscn#Player", "Other.tscn#Enemy"};
  // The three spellings of the scene differ in case, and position lies inside the Player part we
  // changed.
  EXPECT_TRUE(scenes_overlap(mine, {"level.tscn#Player#position"}, "LEVEL.tscn"));
  // A scene named without a part covers the whole scene, so it meets our Player part.
  EXPECT_TRUE(scenes_overlap(mine, {"Level.tscn"}, "Level.tscn"));
  EXPECT_FALSE(scenes_overlap(mine, {"Level.tscn#Enemy"}, "Level.tscn"));
  // Other.tscn#Enemy overlaps, but not within the path asked about.
  EXPECT_FALSE(scenes_overlap(mine, {"Other.tscn#Enemy"}, "Level.tscn"));
  EXPECT_FALSE(scenes_overlap({}, {"Level.tscn"}, "Level.tscn"));
}

}  // namespace
}  // namespace tarnel::verbs::ossel::who
