/*
 * Checks the functions that turn the server's locks into what the user sees: a sorted list,
 * warnings about changes that other works' locks will keep from shipping, and the distinct locks
 * behind a conflict. They work on plain values, so no server is needed.
 */
#include "verbs/ossel/locks/server_locks.h"

#include <gtest/gtest.h>

#include "verbs/locks/shared.h"

namespace tarnel::verbs::ossel::locks {
namespace {

// The fixed 100 is the time of the lock, which the first test looks for in the converted lock.
cas::LockSpec spec(std::string id, std::string target, std::string work, std::string owner) {
  return cas::LockSpec{std::move(id), std::move(target), std::move(work), std::move(owner), false, 100};
}

TEST(ServerLocks, AllSortsByTargetKeepingTheServersOrderOfEqualTargets) {
  // A shorter target sorts before one that extends it, so b.tscn comes before b.tscn#Root. Locks 1
  // and 2 share a target and keep the order they were given in.
  std::vector<verbs::locks::Lock> locks = all({spec("3", "b.tscn#Root", "w", "Ana"), spec("1", "b.tscn", "w", "Ana"),
                                                spec("4", "a.png", "x", "Ben"), spec("2", "b.tscn", "x", "Ben")});
  std::vector<std::string> ids;
  for (const verbs::locks::Lock& lock : locks) ids.push_back(lock.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"4", "1", "2", "3"}));
  EXPECT_EQ(locks[0].acquired_unix_secs, 100);
  EXPECT_EQ(locks[0].ref_name, "");
}

TEST(ServerLocks, WarningsNameEachOtherWorkOnceInTheOrderItIsMet) {
  const std::vector<cas::LockSpec> locks = {
      spec("1", "cave.tscn#Root/Door", "ben/cave", "Ben"), spec("2", "mine.png", "ana/level", "Ana"),
      spec("3", "art/Hero.png", "cleo/boss", "Cleo"),      spec("4", "sky.png", "ben/cave", "Ben"),
      spec("5", "far.png", "ben/cave", "Ben"),
  };
  // The lock on Root/Door is met through its parent Root, and art/Hero.png matches in spite of its
  // letter case. far.png is not changed, so Ben's warning leaves it out.
  const std::vector<std::string> changed = {"cave.tscn#Root", "mine.png", "art/hero.png", "sky.png"};
  EXPECT_EQ(warnings(locks, "ana/level", changed),
            (std::vector<std::string>{
                "Ben holds cave.tscn#Root/Door, sky.png for \"Cave\". Your changes to them cannot ship until that work "
                "has, or Ben lets them go.",
                "Cleo holds art/Hero.png for \"Boss\". Your change to it cannot ship until that work has, or Cleo lets "
                "it go."}));
  // Without a work of its own, the folder's own holds are in the way too.
  std::vector<std::string> unowned = warnings(locks, std::nullopt, changed);
  // Ana's lock is second because the works follow the order of the locks: ben/cave, ana/level,
  // cleo/boss.
  ASSERT_EQ(unowned.size(), 3u);
  EXPECT_EQ(unowned[1], "Ana holds mine.png for \"Level\". Your change to it cannot ship until that work has, or Ana "
                        "lets it go.");
  EXPECT_TRUE(warnings(locks, "ana/level", {"elsewhere.txt"}).empty());
}

TEST(ServerLocks, AConflictNamesEachBlockingLockOnceInTheOrderMet) {
  const cas::LockSpec door = spec("1", "cave.tscn#Root/Door", "ben/cave", "Ben");
  const cas::LockSpec sky = spec("2", "sky.png", "cleo/boss", "Cleo");
  // One lock can block several of the asked targets: door is behind three of these four, and sky
  // is behind one.
  const std::vector<tolva_client::Blocked> blocked = {
      {"cave.tscn", door}, {"sky.png", sky}, {"cave.tscn#Root", door}, {"cave.tscn#Root/Door/Knob", door}};
  EXPECT_EQ(verbs::locks::blocking_locks(blocked), (std::vector<cas::LockSpec>{door, sky}));
  EXPECT_TRUE(verbs::locks::blocking_locks({}).empty());
}

}  // namespace
}  // namespace tarnel::verbs::ossel::locks
