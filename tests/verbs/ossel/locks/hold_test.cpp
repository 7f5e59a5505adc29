// Holding files and parts of scenes in a hosted game, against the loopback
// coordination server, on real scene files of four engines.

#include "verbs/ossel/locks/hold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "verbs/locks/hold.h"
#include "verbs/ossel/locks/lock_team.h"

namespace tarnel::verbs::ossel::locks {
namespace {

using testing::engine_scenes;
using testing::EngineScene;
using testing::LockTeam;
using testing::said;
using verbs::locks::Locked;

// Every hold here is asked for from B's folder, whose work is "bo/sword"; whatever Ana holds was
// put on the server beforehand as the teammate's.
class HostedHold : public ::testing::Test {
 protected:
  void SetUp() override {
    // This check has to come first: not_ready also records the engines folder that ship_and_join
    // reads the scenes from. The skip returns from SetUp, so nothing is shipped when the server or
    // the files are absent.
    if (auto why = team_.not_ready()) GTEST_SKIP() << *why;
    team_.ship_and_join();
  }

  // Each call opens a new context on B's folder, so one hold can affect the next only through what
  // the folder or the server keeps, as with separate runs of the command.
  TarnelResult<Locked> lock_on_b(std::vector<std::string> files) {
    context::Context context = team_.open_b();
    return lock(context, {std::move(files)});
  }

  // The refusal's whole text, for the cases that compare words.
  static std::string refusal_of(const TarnelResult<Locked>& result) {
    // A success is put in angle brackets so that it cannot be mistaken for a refusal. Only the
    // first held target is shown, which is enough for cases that ask for one entry; "<held >"
    // means that nothing new was held.
    if (result) return "<held " + (result->held.empty() ? std::string() : result->held.front()) + ">";
    std::string text = result.error().message();
    for (const std::string& hint : result.error().hints()) text += " | " + hint;
    return text;
  }

  LockTeam team_;
};

TEST_F(HostedHold, ATeammatesPartStopsTheWholeSceneAndWhatIsInsideItButNotAnotherPart) {
  for (const EngineScene& scene : engine_scenes()) {
    SCOPED_TRACE(scene.engine);
    // The locks are left in place from one engine to the next. Each scene is a file of its own, so
    // they do not meet, and the check after the loop can look at all of them together.
    team_.a_holds({scene.path + "#" + scene.part});

    // A lock collides in both directions: the whole scene contains Ana's part, and the inner
    // object lies within it. For Godot, her hold on Main/MobPath stops both levels/main.tscn and
    // Main/MobPath/MobSpawnLocation.
    for (const std::string& asked : {scene.path, scene.path + "#" + scene.inside}) {
      auto refused = lock_on_b({asked});
      ASSERT_FALSE(refused) << asked;
      EXPECT_EQ(refused.error().kind(), ErrorKind::HeldByTeammate) << refused.error();
      EXPECT_NE(refused.error().message().find("Not locked: Ana holds " + scene.path + "#" + scene.part),
                std::string::npos)
          << refused.error();
    }
    // Main/HUD and its like in the other scenes are neither around nor inside Ana's part, so two
    // works can hold pieces of one file at the same time.
    auto held = lock_on_b({scene.path + "#" + scene.apart});
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(held->held, std::vector<std::string>{scene.path + "#" + scene.apart});
    EXPECT_EQ(held->work, "bo/sword");
  }
  // One lock for each work in each scene is all the server may have, which also proves that the
  // refused requests above left nothing behind.
  std::vector<std::string> expected;
  for (const EngineScene& scene : engine_scenes()) {
    expected.push_back("ana/player " + scene.path + "#" + scene.part);
    expected.push_back("bo/sword " + scene.path + "#" + scene.apart);
  }
  // server_targets sorts its list by work and then target, so the expected list, built scene by
  // scene, has to be sorted the same way.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(team_.server_targets(), expected);
}

TEST_F(HostedHold, EntriesOfEveryShapeAreReadOrRefusedInClearWords) {
  const std::string godot = "levels/main.tscn";
  struct Case {
    std::string entry;
    std::string expected;  // "<held target>" or the refusal with its hints
  };
  // Slashes around a part are dropped, an empty part means the whole file, and object.property
  // becomes object#property. A bare file name finds its full path, as main.tscn does, but a path
  // in other letter case does not. When the part before the "#" is no file, the whole entry is
  // quoted back as the missing file; when the file exists, the refusal is about its part.
  const std::vector<Case> cases = {
      {"levels/main.tscn#Main/MobPath/MobSpawnLocation", "<held levels/main.tscn#Main/MobPath/MobSpawnLocation>"},
      {"levels/main.tscn#/Main/MobPath/", "<held levels/main.tscn#Main/MobPath>"},
      {"main.tscn#Main/HUD", "<held levels/main.tscn#Main/HUD>"},
      {"levels/main.tscn#", "<held levels/main.tscn>"},
      {"levels/main.tscn#//", "<held levels/main.tscn>"},
      {"levels/main.tscn#Main/ColorRect#anchor_right", "<held levels/main.tscn#Main/ColorRect#anchor_right>"},
      {"levels/main.tscn#Main/ColorRect.anchor_right", "<held levels/main.tscn#Main/ColorRect#anchor_right>"},
      {"levels/main.tscn#Main/ColorRect#nothing", "\"Main/ColorRect\" has no property called \"nothing\" in "
                                                  "levels/main.tscn. | Nothing was locked."},
      {"levels/main.tscn#Main/ColorRect.nothing", "\"Main/ColorRect\" has no property called \"nothing\" in "
                                                  "levels/main.tscn. | Nothing was locked."},
      {"levels/main.tscn#Main/Nobody", "There is no \"Main/Nobody\" in levels/main.tscn. | Nothing was locked."},
      {"levels/main.tscn#Main/Nobody#x", "There is no \"Main/Nobody\" in levels/main.tscn. | Nothing was locked."},
      {"levels/main.tscn#.x", "There is no \".x\" in levels/main.tscn. | Nothing was locked."},
      {"levels/main.tscn#Main/HUD#", "<held levels/main.tscn#Main/HUD>"},
      {"art/sky.png#Sun", "art/sky.png is not a scene, so it has no parts to hold. Hold the file instead. | "
                          "Nothing was locked."},
      {"docs#Player", "There is no file called \"docs#Player\" in this project. | Nothing was locked."},
      {"#Main", "There is no file called \"#Main\" in this project. | Nothing was locked."},
      {"levels/gone.tscn#Main", "There is no file called \"levels/gone.tscn#Main\" in this project. | "
                                "Nothing was locked."},
      {"../outside.tscn#Main", "There is no file called \"../outside.tscn#Main\" in this project. | "
                               "Nothing was locked."},
      {"LEVELS/MAIN.TSCN#Main", "There is no file called \"LEVELS/MAIN.TSCN#Main\" in this project. | "
                                "Nothing was locked."},
      {"levels/broken.tscn#A", "levels/broken.tscn could not be read, so its parts cannot be held. Hold the file "
                               "instead. | Nothing was locked."},
      {"docs", "Nothing in docs needs a lock: every file in it can be combined with a teammate's changes. | To hold "
               "one of them anyway, name the file. Nothing was locked."},
  };
  for (const Case& one : cases) {
    // Each case is a request of its own, so a refusal cannot hide what another entry would have
    // done.
    auto result = lock_on_b({one.entry});
    EXPECT_EQ(refusal_of(result), one.expected) << one.entry;
    if (!result) continue;
    context::Context context = team_.open_b();
    // The lock has to go before the next case. Several entries name the same scene or parts of it,
    // and one that is already covered would come back with an empty held list instead of its
    // target.
    auto unlocked = unlock(context, {result->held, false});
    ASSERT_TRUE(unlocked) << unlocked.error();
  }
  EXPECT_TRUE(team_.server_locks().empty());
}

TEST_F(HostedHold, AFolderHoldsItsScenesAndBinaryFilesButNotItsTextFiles) {
  // The docs folder would be refused on its own, since its files can be combined. Here levels and
  // art give their scenes and the picture, while notes.txt is held although it is text, because it
  // is named itself.
  auto held = lock_on_b({"levels", "art", "notes.txt"});
  ASSERT_TRUE(held) << held.error();
  // The result follows the order of the entries, and within a folder the order of the paths. The
  // broken scene is in it too: a file whose parts cannot be read can still be held whole.
  EXPECT_EQ(held->held, (std::vector<std::string>{"levels/Box.unity", "levels/broken.tscn", "levels/main.tscn",
                                                  "art/sky.png", "notes.txt"}));
  EXPECT_TRUE(said(team_.lines, "✓ You now hold 5 things for \"Sword\": "));
  EXPECT_TRUE(said(team_.lines, "  To let go sooner: tarnel unlock and its name"));
}

TEST_F(HostedHold, WhatThisWorkHoldsAlreadyIsSaidAndNotAskedForAgain) {
  ASSERT_TRUE(lock_on_b({"levels/main.tscn"}));
  team_.lines.clear();
  // The result is dropped on purpose. The first hold had to ask the server for a lock, so its
  // requests must be out of the list before the check at the end looks for "/locks".
  team_.team.computers.requests();
  // The first entry is a part inside the scene already held, the second the same scene by its bare
  // name. Both count as held, and both are reported in the order asked, under their full paths.
  auto again = lock_on_b({"levels/main.tscn#Main/HUD", "main.tscn"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->held.empty());
  EXPECT_EQ(again->already_held, (std::vector<std::string>{"levels/main.tscn#Main/HUD", "levels/main.tscn"}));
  EXPECT_EQ(team_.lines, std::vector<std::string>{"• \"Sword\" already holds levels/main.tscn#Main/HUD, "
                                                  "levels/main.tscn."});
  // Nothing is left to lock, so no request may go to the locks at all, not even one that the
  // server would answer without a change.
  for (const std::string& request : team_.team.computers.requests()) {
    EXPECT_EQ(request.find("/locks"), std::string::npos) << request;
  }
}

TEST_F(HostedHold, RefusesWithoutWorkWithoutEntriesAndWithoutTheServer) {
  // Empty and blank entries are dropped before anything else, so a list of nothing but these is
  // the same as no list.
  auto blank = lock_on_b({"", "  "});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Say which files to hold.");

  // The state is read before any lock is asked for, so failing that read ends the hold with
  // nothing taken.
  team_.team.computers.refuse_next("GET", "/state", 503, "unavailable");
  auto offline = lock_on_b({"notes.txt"});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message(), "Could not reach Tarnel, so nothing was locked.");

  {
    // The work is removed from the folder's saved state, not just from memory, because lock_on_b
    // opens the folder again and reads it from there. This step comes last, as the earlier cases
    // need the work.
    context::Context context = team_.open_b();
    desk::Desk desk = desk::testing::open_desk(context);
    desk.local.work.reset();
    ASSERT_TRUE(desk.save_local_state("test"));
  }
  auto no_work = lock_on_b({"notes.txt"});
  ASSERT_FALSE(no_work);
  EXPECT_EQ(no_work.error().message(), "A lock is held by a piece of work, and none is in progress in this folder.");
  EXPECT_TRUE(team_.server_locks().empty());
}

TEST_F(HostedHold, AFileMainChangedSinceTheWorkBeganIsNotHeld) {
  // A ships on top of the main that B joined, so main moves on while B's folder still has the
  // older scene.
  team_.team.ship_on_a({{"levels/main.tscn", testing::bytes_of("[gd_scene format=3]\n")}}, team_.main);
  auto refused = lock_on_b({"levels/main.tscn#Main/HUD", "notes.txt"});
  // Only the scene is out of date, yet notes.txt is not held either: one stale entry refuses the
  // whole request. The check is by file, so asking for a single part does not get round it.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Not locked: main has a newer levels/main.tscn#Main/HUD than this folder.");
  EXPECT_TRUE(team_.server_locks().empty());
}

// The folder's view says main has not moved, so the hold is asked for; the
// state read after the grant shows that it has, and the grant is undone.
TEST_F(HostedHold, AHoldGrantedWhileMainMovedIsLetGoAgain) {
  // The state has to be taken before A ships, because it is played back later as the old answer.
  tolva_client::State before;
  {
    tarnel::ossel::Ossel a = team_.team.computers.open_on(team_.team.computers.team.a);
    before = a.need_server().value()->state().value();
  }
  team_.team.ship_on_a({{"levels/main.tscn", testing::bytes_of("[gd_scene format=3]\n")}}, team_.main);
  tarnel::testing::tolva_server::Fault stale;
  // With status 200 and the saved body, this "fault" is an ordinary answer that happens to be out
  // of date. It is used for the next read of the state, so the read after the grant sees the real
  // main.
  stale.method = "GET";
  stale.path_contains = "/state";
  stale.status = 200;
  stale.body = before.to_json().to_string();
  team_.team.computers.team.server().fail_next(stale);

  auto refused = lock_on_b({"levels/main.tscn", "notes.txt"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Not locked: main has a newer levels/main.tscn than this folder.");
  // The refusal alone would not show that the locks were granted and then undone; the server's own
  // list does.
  EXPECT_TRUE(team_.server_locks().empty());
}

}  // namespace
}  // namespace tarnel::verbs::ossel::locks
