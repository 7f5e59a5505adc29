/*
 * Checks the locks that keep two people from changing the same unmergeable file. An edit claims a
 * file, a save turns the claim into a saved lock, and a ship is refused while someone else's work
 * holds a file it changes. Locks live as refs in the shared remote, so what one person takes shows
 * up for the other, and the tests play both sides through two clones. The later tests cover the
 * deciding parts alone: which files can be locked, which target covers which, and how holders are
 * named.
 */
#include "verbs/locks/claim.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/game_team.h"
#include "verbs/locks/in_the_way.h"
#include "verbs/locks/live.h"
#include "verbs/locks/shared.h"
#include "verbs/work.h"

namespace tarnel::verbs::locks {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// Ana and Ben each work on a branch of their own; jar.png and Level.umap
// are lockable by their kind, notes.txt is not.
class Claiming : public ::testing::Test {
 protected:
  // Ana's base has to reach main before Ben clones, or he would start without the files. Both then
  // push a branch of their own, because locks belong to a work, named by its branch, and saved
  // ones stop counting once that branch is gone.
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    team_.write(ana_, "jar.png", "png one\n");
    team_.write(ana_, "Level.umap", "level one\n");
    team_.write(ana_, "notes.txt", "notes\n");
    team_.commit_all(ana_, "Base");
    team_.sh(ana_, "git push -q origin main && git checkout -q -b ana/jar && git push -q -u origin ana/jar");
    ben_ = team_.clone("ben", "Ben");
    team_.sh(ben_, "git checkout -q -b ben/level && git push -q -u origin ben/level");
  }
  GameTeam team_;
  fs::path ana_, ben_;
};

TEST_F(Claiming, EditedLockableFilesAreHeldOnceAndOthersSeeThemInTheWay) {
  context::Context ana = team_.open(ana_);
  team_.write(ana_, "jar.png", "png two\n");
  team_.write(ana_, "notes.txt", "more notes\n");
  team_.write(ana_, "new.fbx", "new model\n");
  // Each path shows one rule: jar.png is asked for twice but taken once, notes.txt is edited but
  // can be merged, Level.umap is lockable but unedited, and new.fbx counts though git does not
  // track it yet.
  Claim claimed = claim_edited(ana, {"jar.png", "notes.txt", "jar.png", "Level.umap", "new.fbx"}).value();
  EXPECT_TRUE(claimed.reached);
  EXPECT_EQ(claimed.taken, (std::vector<std::string>{"jar.png", "new.fbx"}));
  EXPECT_TRUE(claimed.in_the_way.empty());
  // Held already: not taken again.
  EXPECT_TRUE(claim_edited(ana, {"jar.png"}).value().taken.empty());

  context::Context ben = team_.open(ben_);
  team_.write(ben_, "jar.png", "ben's png\n");
  // A file held by another work is no failure: the call succeeds, takes nothing and names the lock
  // in the way.
  Claim blocked = claim_edited(ben, {"jar.png"}).value();
  EXPECT_TRUE(blocked.taken.empty());
  ASSERT_EQ(blocked.in_the_way.size(), 1u);
  EXPECT_EQ(blocked.in_the_way[0].work, "ana/jar");
  // Files held by one owner for one work share a sentence. "Jar" is made from the branch name
  // ana/jar.
  EXPECT_EQ(held_warnings(read_locks(ben).value(), "ben/level", {"jar.png", "new.fbx"}),
            std::vector<std::string>{"Ana holds jar.png, new.fbx for \"Jar\". Your changes to them cannot ship until "
                                     "that work has, or Ana lets them go."});
  // Ben's ship of a change to the file is refused; Ana's own is not.
  team_.commit_all(ben_, "Ben's jar");
  // Compares the commits between main and HEAD, which is why Ben commits first; an edit only on
  // disk would not be seen.
  auto refused = refuse_if_held(ben, "ben/level", "origin/main", "HEAD");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::HeldByTeammate);
  // Only the start is compared, since the time the lock was taken follows.
  EXPECT_TRUE(refused.error().message().starts_with("Not shipped: Ana holds jar.png for \"Jar\" (taken "));
  EXPECT_EQ(refused.error().hints(),
            std::vector<std::string>{"Your work is saved, and main is untouched. Ask Ana, or wait until that work ships."});
  team_.commit_all(ana_, "Ana's jar");
  EXPECT_TRUE(refuse_if_held(ana, "ana/jar", "origin/main", "HEAD"));
}

TEST_F(Claiming, NothingIsHeldDuringAClashOnMainOrWhenMainIsNewer) {
  context::Context ana = team_.open(ana_);
  // Ben ships a new version of Level.umap to main.
  team_.write(ben_, "Level.umap", "level by ben\n");
  team_.commit_all(ben_, "Ben's level");
  team_.sh(ben_, "git push -q origin HEAD:main");
  team_.write(ana_, "Level.umap", "level by ana\n");
  // Ana has not fetched, so the claim itself must learn from the remote that main has a newer
  // Level.umap. Locking her older copy would only protect work that cannot ship as it is, so the
  // file is reported as behind instead.
  Claim claimed = claim_edited(ana, {"Level.umap"}).value();
  EXPECT_TRUE(claimed.taken.empty());
  EXPECT_EQ(claimed.behind, std::vector<std::string>{"Level.umap"});

  // The stash puts her level aside so that the switch to main leaves nothing else edited. On main
  // there is no work of one's own for a lock to belong to.
  team_.sh(ana_, "git stash -q && git checkout -q main");
  team_.write(ana_, "jar.png", "on main\n");
  EXPECT_TRUE(claim_edited(ana, {"jar.png"}).value().taken.empty());

  // The empty commit makes the two branches differ, so git cannot simply move ana/jar forward and
  // the merge stays open, as --no-commit asks. The forced checkout first drops the jar.png edited
  // on main.
  team_.sh(ana_, "git checkout -q -f ana/jar && git commit -q --allow-empty -m x && "
                 "git -c core.editor=true merge --no-commit origin/main >/dev/null 2>&1 || true");
  team_.write(ana_, "jar.png", "during a merge\n");
  Claim during = claim_edited(ana, {"jar.png"}).value();
  EXPECT_TRUE(during.taken.empty());
  // With a merge open the claim gives up before it asks the remote, so it must not say that it was
  // reached.
  EXPECT_FALSE(during.reached);
}

TEST_F(Claiming, ASaveTurnsClaimsIntoSavedLocksAndLetsGoOfWhatTheWorkNoLongerChanges) {
  context::Context ana = team_.open(ana_);
  team_.write(ana_, "jar.png", "png two\n");
  ASSERT_EQ(claim_edited(ana, {"jar.png"}).value().taken, std::vector<std::string>{"jar.png"});
  team_.write(ana_, "Level.umap", "level two\n");
  team_.commit_all(ana_, "Change both");
  ASSERT_TRUE(fetch_remote(ana).value());
  // jar.png was claimed while it was edited, but Level.umap was committed without a claim, so it
  // alone is unheld.
  EXPECT_EQ(unheld_changes(ana).value(), std::vector<std::string>{"Level.umap"});

  // The answer lists only locks that are new, so jar.png is missing from it even though its claim
  // becomes a saved lock in the same call.
  Holds held = hold_changed(ana, "ana/jar", true).value();
  EXPECT_EQ(held.held, std::vector<std::string>{"Level.umap"});
  std::vector<Lock> locks = read_locks(ana).value();
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_TRUE(locks[0].saved && locks[1].saved);
  EXPECT_TRUE(unheld_changes(ana).value().empty());

  // The work changes Level.umap back: its saved lock is let go at the next save.
  team_.sh(ana_, "git checkout -q origin/main -- Level.umap");
  // Once committed, Level.umap no longer differs from main, so the work has no reason to hold it.
  // The jar.png lock stays, as that change is still there.
  team_.commit_all(ana_, "Level back");
  Holds next = hold_changed(ana, "ana/jar", true).value();
  EXPECT_TRUE(next.held.empty());
  EXPECT_EQ(next.let_go, std::vector<std::string>{"Level.umap"});
  EXPECT_EQ(read_locks(ana).value().size(), 1u);
}

TEST_F(Claiming, SavedLocksOfShippedOrVanishedWorkStopCounting) {
  context::Context ana = team_.open(ana_);
  team_.write(ana_, "jar.png", "png two\n");
  team_.commit_all(ana_, "Jar");
  team_.sh(ana_, "git push -q origin ana/jar");
  ASSERT_FALSE(hold_changed(ana, "ana/jar", true).value().held.empty());
  // Nobody commits claimed.png, so it has a claim and no saved lock. That gives the two locks
  // different fates below.
  ASSERT_FALSE(take_locks(ana, "ana/jar", {"claimed.png"}).value().refused);

  context::Context ben = team_.open(ben_);
  ASSERT_TRUE(fetch_remote(ben).value());
  EXPECT_EQ(live_locks(ben, "ben/level").value().size(), 2u);
  // Ana's work ships and its branch goes: the saved lock is dead, the claimed one stays.
  team_.sh(ana_, "git push -q origin ana/jar:main :ana/jar");
  ASSERT_TRUE(fetch_remote(ben).value());
  // Asking also cleans up: the dead lock is gone from the remote afterwards, even though Ben asked
  // and Ana had taken it.
  std::vector<Lock> kept = kept_as(ben, "ben/level").value();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].target, "claimed.png");
  EXPECT_EQ(team_.sh(team_.remote(), "git for-each-ref refs/tarnel/locks/ | wc -l"), "1\n");
}

// A save asks this of thousands of files at once: each is decided by its
// attributes, its kind or its first bytes as one alone would be, and the
// lockable ones come back in the order asked.
TEST_F(Claiming, ManyFilesAreEachDecidedAsOneAloneWouldBe) {
  // An attribute outweighs the content in both directions: .keep files are plain text but
  // lockable, and .free files hold binary bytes but are not.
  team_.write(ana_, ".gitattributes", "*.keep lockable\n*.free -lockable\n*.big filter=lfs\n*.bin merge=binary\n");
  struct Kind {
    std::string ext;
    bool binary;
    bool lockable;
  };
  const std::vector<Kind> kinds = {
      {".txt", false, false}, {".txt", true, true},   {".png", false, true}, {".keep", false, true},
      {".free", true, false}, {".big", false, true},  {".bin", false, true}, {".md", false, false},
  };
  std::vector<std::string> paths, expected;
  for (int i = 0; i < 700; ++i) {
    // 5 and 8 share no factor, so the steps go through all eight kinds in the order 0, 5, 2, 7, 4,
    // 1, 6, 3 and neighbours differ in kind.
    const Kind& kind = kinds[static_cast<std::size_t>(i * 5) % kinds.size()];
    // The numbers count down and the folders rotate, so the order asked is not the sorted one; an
    // answer sorted by path would fail.
    std::string path = "many/" + std::to_string(i % 13) + "/f" + std::to_string(999 - i) + kind.ext;
    // The length is given because the text holds a NUL, which would otherwise end it after
    // "bytes".
    team_.write(ana_, path, kind.binary ? std::string("bytes\0here", 10) : "text\n");
    paths.push_back(path);
    if (kind.lockable) expected.push_back(path);
  }
  paths.push_back("many/gone.txt");  // not there: not binary
  context::Context ana = team_.open(ana_);
  EXPECT_EQ(lockable_among(ana, paths).value(), expected);
  // These four are a .txt with text, a .big, a .free and a .md, so the .big is the only one that
  // is lockable when asked alone.
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{699}}) {
    std::vector<std::string> alone = lockable_among(ana, {paths[i]}).value();
    EXPECT_EQ(!alone.empty(), std::ranges::find(expected, paths[i]) != expected.end()) << paths[i];
  }
}

TEST(LockTargets, WhatCoversWhat) {
  struct Case {
    const char* a;
    const char* b;
    bool covers;
  } cases[] = {
      {"Level.tscn", "Level.tscn#Player", true},
      {"Level.tscn", "LEVEL.TSCN#Player", true},
      {"Level.tscn#Player", "Level.tscn#Player#position", true},
      {"Level.tscn#Player", "Level.tscn#Player/Sword", true},
      {"Level.tscn#Player", "Level.tscn#PlayerTwo", false},
      {"Level.tscn#Player", "Level.tscn", false},
      {"Level.tscn#Player#position", "Level.tscn#Player#position", true},
      {"Level.tscn#Player#position", "Level.tscn#Player", false},
      {"Level.tscn#Player#position", "Level.tscn#Player#rotation", false},
  };
  // Covering goes one way: a file covers its parts, but a part does not cover the file. A longer
  // name has to go on with # or / to count as inside, which is why Player covers Player/Sword and
  // not PlayerTwo. Case is passed over.
  for (const Case& c : cases) EXPECT_EQ(same_lock_target(c.a, c.b), c.covers) << c.a << " covers " << c.b;
}

TEST(HeldWords, OneOwnerIsNamedAndSeveralAreThem) {
  // All locks belong to the same work, so the wording can differ only through target and owner.
  auto lock = [](std::string target, std::string owner) {
    return Lock{target, std::string(40, 'a'), "aaaaaaa", "ben/props", owner, lock_ref(target), 0, true};
  };
  std::vector<Lock> locks = {lock("a.png", "Ben"), lock("b.png", "Ben"), lock("c.png", "Cy")};
  std::vector<const Lock*> ben_only = {&locks[0], &locks[1]};
  TarnelError two = held_error(ben_only, "Not locked", "Nothing was locked.");
  EXPECT_EQ(two.message(), "Not locked: 2 files are held already.");
  EXPECT_EQ(two.hints().front(), "Nothing was locked. Ask Ben, or wait until that work ships.");
  std::vector<const Lock*> all = {&locks[0], &locks[1], &locks[2]};
  TarnelError three = held_error(all, "Not locked", "Nothing was locked.");
  EXPECT_EQ(three.message(), "Not locked: 3 files are held already.");
  // One line per lock, without a line feed at the end: three locks give two.
  EXPECT_EQ(std::count(three.details().begin(), three.details().end(), '\n'), 2);
  EXPECT_EQ(three.hints().front(), "Nothing was locked. Ask them, or wait until that work ships.");
  // A lock on a part of a scene is never in the way of its file.
  std::vector<Lock> part = {lock("Level.tscn#Player", "Ben")};
  EXPECT_TRUE(in_the_way(part, "ana/x", {"Level.tscn"}).empty());
  // The lock is on a.png, so paths are matched here without regard to case as well.
  EXPECT_EQ(in_the_way(locks, "ana/x", {"A.PNG"}).size(), 1u);
  EXPECT_EQ(offline_error("nothing was locked").message(), "Could not reach GitHub, so nothing was locked.");
}

}  // namespace
}  // namespace tarnel::verbs::locks
