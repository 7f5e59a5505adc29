/*
 * Checks how claimable reduces the parts a work asks for to the targets still free for it, given
 * the existing locks, the asking work and the finer targets inside those parts. The last argument
 * decides whether the work's own saved lock counts as cover.
 */
#include "verbs/ossel/locks/claimable.h"

#include <gtest/gtest.h>

namespace tarnel::verbs::ossel::locks {
namespace {

cas::LockSpec lock(std::string target, std::string work, bool saved = false) {
  return cas::LockSpec{"id-" + target, target, work, "Ben", saved, 0};
}

TEST(Claimable, ATeammatesPropertyLockSplitsAPartIntoItsFinerTargets) {
  std::vector<cas::LockSpec> locks = {lock("Level.tscn#Player#position", "ben/x")};
  std::vector<std::string> fine = {"Level.tscn#Player#position", "Level.tscn#Player#rotation", "Level.tscn#Enemy"};
  // Ben's lock lies inside the asked part, so finer targets replace it: position is his, Enemy is
  // outside Player, and rotation remains.
  EXPECT_EQ(claimable(locks, "ana/y", {"Level.tscn#Player"}, fine, false),
            std::vector<std::string>{"Level.tscn#Player#rotation"});
  // Without the teammate's lock the part itself is claimed.
  EXPECT_EQ(claimable({}, "ana/y", {"Level.tscn#Player"}, fine, false),
            std::vector<std::string>{"Level.tscn#Player"});
}

TEST(Claimable, OwnLocksCoverOnlyWhenTheirKindCounts) {
  std::vector<cas::LockSpec> locks = {lock("Level.tscn", "ana/y", true)};
  // A part asked for twice comes back once.
  EXPECT_EQ(claimable(locks, "ana/y", {"Level.tscn#Player", "Level.tscn#Player"}, {}, false),
            std::vector<std::string>{"Level.tscn#Player"});
  EXPECT_TRUE(claimable(locks, "ana/y", {"Level.tscn#Player"}, {}, true).empty());
  // With no work given, every lock is another's.
  EXPECT_TRUE(claimable(locks, std::nullopt, {"level.tscn"}, {}, false).empty());
}

}  // namespace
}  // namespace tarnel::verbs::ossel::locks
