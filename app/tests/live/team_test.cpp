// The teammates' presence as the window keeps it: the near list, its order
// and its bounds, and what a presence has open.
#include "app/live/team.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/words/words.h"
#include "scene/kind.h"
#include "verbs/ossel/who/overlapping.h"

namespace tarnel::app::live {
namespace {

using Clock = std::chrono::steady_clock;

Presence presence_of(std::string work, std::string author, std::vector<std::string> paths,
                     std::vector<std::string> nodes = {}) {
  Presence p;
  p.work = std::move(work);
  p.author = std::move(author);
  p.unsaved_paths = std::move(paths);
  p.unsaved_nodes = std::move(nodes);
  return p;
}

TEST(Reckon, NearEntriesWarnFirstAndOtherwiseKeepMapAndTargetOrder) {
  Team team;
  team.own = presence_of("ana/main", "Ana", {"notes.txt", "Art/Hero.png", "a.txt", "level.tscn"});
  const auto now = Clock::now();
  team.heard(presence_of("ben/b", "Ben", {"a.txt", "art/hero.PNG", "notes.txt"}), now);
  team.heard(presence_of("ana/laptop", "Ana", {"level.tscn"}), now);
  team.heard(presence_of("ana/main", "Cy", {"notes.txt"}), now);  // this computer's own work
  team.reckon("Ana");
  const std::vector<Near> expected = {
      {"ana/laptop", "level.tscn", std::nullopt, std::nullopt, true},
      {"ben/b", "art/hero.PNG", "Ben", std::nullopt, true},
      {"ben/b", "a.txt", "Ben", std::nullopt, false},
      {"ben/b", "notes.txt", "Ben", std::nullopt, false},
  };
  EXPECT_EQ(team.near, expected);
}

TEST(Reckon, NothingIsNearWhileTheOwnPresenceIsUnknown) {
  Team team;
  team.heard(presence_of("ben/b", "Ben", {"a.txt"}), Clock::now());
  team.reckon("Ana");
  EXPECT_TRUE(team.near.empty());
}

TEST(Reckon, OnlyTheFirstFiveHundredPathsOfEachSideAreCompared) {
  std::vector<std::string> many;
  for (int i = 0; i < 600; ++i) many.push_back("f" + std::to_string(i) + ".txt");
  struct Case {
    const char* what;
    std::vector<std::string> mine, theirs;
    std::size_t near;
  };
  const Case cases[] = {
      {"their 501st path", {"f500.txt"}, many, 0},
      {"my 501st path", many, {"f500.txt"}, 0},
      {"their 500th path", {"f499.txt"}, many, 1},
  };
  for (const Case& c : cases) {
    Team team;
    team.own = presence_of("ana/main", "Ana", c.mine);
    team.heard(presence_of("ben/b", "Ben", c.theirs), Clock::now());
    team.reckon("Ana");
    EXPECT_EQ(team.near.size(), c.near) << c.what;
  }
}

TEST(Heard, FiveHundredWorksAtMostButAKnownWorkIsStillUpdated) {
  Team team;
  const auto now = Clock::now();
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(team.heard(presence_of("w" + std::to_string(i), "Ben", {}), now));
  EXPECT_FALSE(team.heard(presence_of("new", "Ben", {"a.txt"}), now));
  EXPECT_TRUE(team.heard(presence_of("w7", "Ben", {"b.txt"}), now));
  EXPECT_EQ(team.presence.size(), 500u);
  EXPECT_EQ(team.presence.at("w7").first.unsaved_paths, std::vector<std::string>{"b.txt"});
  // Departures are kept for the next look up to the same bound.
  for (int i = 0; i < 501; ++i) team.left("w" + std::to_string(i), now);
  EXPECT_TRUE(team.presence.empty());
  EXPECT_EQ(team.gone.size(), 500u);
}

TEST(ByFile, FindsWhatTheCoresOwnComparisonFinds) {
  struct Case {
    const char* what;
    Presence mine, theirs;
  };
  const Case cases[] = {
      {"whole files in other letter case", presence_of("m", "Ana", {"A/b.TXT", "c.txt"}),
       presence_of("t", "Ben", {"a/B.txt", "d.txt", "C.TXT"})},
      {"a part of ours against theirs", presence_of("m", "Ana", {"l.tscn"}, {"l.tscn#Root/Door"}),
       presence_of("t", "Ben", {"l.tscn"}, {"l.tscn#Root/Door/Knob", "l.tscn#Root/Wall", "L.TSCN#Root"})},
      {"their parts against a scene we change whole", presence_of("m", "Ana", {"l.tscn"}),
       presence_of("t", "Ben", {"l.tscn", "x.png"}, {"l.tscn#Root/Door"})},
      {"their whole file against our parts", presence_of("m", "Ana", {}, {"l.tscn#Root/Door"}),
       presence_of("t", "Ben", {"l.tscn"})},
      {"properties", presence_of("m", "Ana", {}, {"l.tscn#Root/Door#color"}),
       presence_of("t", "Ben", {}, {"l.tscn#Root/Door#color", "l.tscn#Root/Door#size", "l.tscn#Root/Door"})},
      {"nothing shared", presence_of("m", "Ana", {"a.txt"}), presence_of("t", "Ben", {"b.txt"}, {"c.tscn#Root"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ByFile(c.mine).overlapping(c.theirs), verbs::ossel::who::overlapping(c.mine, c.theirs)) << c.what;
  }
}

// A teammate's paths next to its parts, in several files and letter cases:
// only the paths of files it does not edit by parts are told.
TEST(ByFile, APathOfAFileEditedByPartsIsToldThroughTheParts) {
  std::vector<std::string> parts, paths;
  for (int i = 0; i < 40; ++i) {
    parts.push_back("scene-" + std::to_string(i) + ".tscn#Root/Node" + std::to_string(i));
    paths.push_back((i % 2 ? "SCENE-" : "scene-") + std::to_string(i) +
                    (i % 3 ? ".TSCN" : ".tscn"));
    paths.push_back("other-" + std::to_string(i) + ".tscn");
  }
  paths.push_back("scene-1.tscn#Root");
  std::vector<std::string> ours = paths;
  ours.push_back("scene-1.tscn#Root");
  const Presence mine = presence_of("m", "Ana", ours);
  const Presence theirs = presence_of("t", "Ben", paths, parts);
  EXPECT_EQ(ByFile(mine).overlapping(theirs), verbs::ossel::who::overlapping(mine, theirs));
}

// Which entries warn: a scene, a part of one, or a file the previews draw,
// by the same rules whatever the spelling, and for more extensions than a
// reckoning remembers at once.
TEST(Reckon, WarnsOfScenesTheirPartsAndPreviewedFilesOnly) {
  std::vector<std::string> targets = {"Level.TSCN#Root/Door",
                                      "level.tscn#",
                                      "a/.tscn",
                                      "a/.png",
                                      "a.tscn.txt",
                                      "dir.png/readme",
                                      "dir.tscn/readme",
                                      "x.PREFAB",
                                      "notes.txt#Root",
                                      "a.verylongextension",
                                      "ship.GLB",
                                      "hero.Png",
                                      "a.",
                                      "noextension",
                                      std::string("x.png\0", 6),
                                      "l.unity#Root",
                                      "a.b/c"};
  for (int i = 0; i < 20; ++i) targets.push_back("more.e" + std::to_string(i));
  targets.push_back("late.png");
  targets.push_back("late.rbxmx");
  Team team;
  team.own = presence_of("ana/main", "Ana", targets);
  team.heard(presence_of("ben/b", "Ben", targets), Clock::now());
  team.reckon("Ana");
  ASSERT_EQ(team.near.size(), targets.size());
  for (const Near& near : team.near) {
    const std::string file = file_of(near.target);
    const bool warns =
        has_preview(file) || scene::kind_of(file) != 0 || words::is_part(near.target);
    EXPECT_EQ(near.warn, warns) << near.target;
  }
}

// Reckons `team` again and checks it finds what a team made afresh from
// the same presence finds.
void expect_reckoned_as_afresh(Team& team, std::size_t change) {
  team.reckon("Ana");
  Team fresh;
  fresh.own = team.own;
  for (const auto& [_, entry] : team.presence) fresh.heard(entry.first, entry.second);
  fresh.reckon("Ana");
  EXPECT_EQ(team.near, fresh.near) << "after change " << change;
}

// This computer telling its presence again with nothing changed that the
// comparison reads, then with its files in other letter case, then with one
// file fewer: each time what a fresh team finds.
TEST(Reckon, TellingTheOwnPresenceAgainKeepsWhatAFreshTeamFinds) {
  const auto now = Clock::now();
  Team team;
  team.own = presence_of("ana/main", "Ana", {"a.txt", "hero.png"}, {"l.tscn#Root"});
  team.heard(presence_of("ben/b", "Ben", {"A.TXT", "hero.png", "l.tscn"}), now);
  team.heard(presence_of("cy/c", "Cy", {"hero.png"}, {"l.tscn#Root/Door"}), now);
  const std::vector<std::function<void()>> changes = {
      [&] { ++team.own->updated_ms; },
      [&] { team.own->author = "Ana B"; },
      [&] {
        team.own->unsaved_paths = {"A.txt", "HERO.PNG"};
      },
      [&] { team.own->unsaved_nodes.clear(); },
      [&] { team.own->unsaved_paths.pop_back(); },
      [&] { team.own->work = "ben/b"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i]();
    expect_reckoned_as_afresh(team, i);
  }
}

// A team reckoned again after each change gives what a team made afresh
// from the same presence gives.
TEST(Reckon, ReckoningAgainAfterEachChangeMatchesAFreshTeam) {
  const auto now = Clock::now();
  Team team;
  team.own = presence_of("ana/main", "Ana", {"a.txt", "hero.png", "level.tscn"});
  team.heard(presence_of("ben/b", "Ben", {"a.txt"}), now);
  team.heard(presence_of("cy/c", "Cy", {"hero.png", "z.txt"}), now);
  const std::vector<std::function<void()>> changes = {
      [&] {},
      [&] { team.heard(presence_of("ben/b", "Ben", {"hero.png", "level.tscn"}), now); },
      [&] { team.left("cy/c", now); },
      [&] { team.own = presence_of("ana/main", "Ana", {"z.txt", "level.tscn"}); },
      [&] { team.take(presence_of("cy/c", "Cy", {"z.txt"}), now); },
      [&] { team.forget_heard_before(now + std::chrono::seconds(1)); },
      [&] { team.heard(presence_of("di/d", "Ana", {"level.tscn"}), now); },
      [&] { team.own.reset(); },
      [&] { team.own = presence_of("ana/main", "Ana", {"level.tscn"}); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i]();
    expect_reckoned_as_afresh(team, i);
  }
  // And another name for the user names every work anew: "di/d", reckoned
  // as the user's own before, is a teammate's now.
  team.heard(presence_of("cy/c", "Cy", {"level.tscn"}), now);
  team.reckon("Cy");
  ASSERT_EQ(team.near.size(), 2u);
  EXPECT_FALSE(team.near[0].who);
  EXPECT_EQ(team.near[1].who, "Ana");
}

TEST(Said, NamesTheTeammateTheAgentOrTheUsersOtherWork) {
  EXPECT_EQ(said({"w", "art/hero.png", "Ben", std::nullopt, true}), "Ben is editing hero.png");
  EXPECT_EQ(said({"w", "art/hero.png", "Ben", "Claude", true}), "Ben is editing hero.png with Claude");
  EXPECT_EQ(said({"w", "art/hero.png", std::nullopt, std::nullopt, true}), "You are editing hero.png in other work");
  EXPECT_EQ(key({"ben/b", "level.tscn#Root/Door", "Ben", std::nullopt, true}), "live/ben/b/level.tscn#Root/Door");
}

TEST(OpenIn, PartsFirstThenFilesThatHoldNoneOfThem) {
  const auto open = open_in(presence_of("w", "Ben", {"Level.tscn", "notes.txt"}, {"level.tscn#Root/Door"}));
  EXPECT_EQ(open, (std::vector<std::string>{"level.tscn → Door", "notes.txt"}));
}

TEST(HasPreview, PicturesModelsAndSoundsByTheirExtensionInAnyCase) {
  for (const char* path : {"a/hero.PNG", "ship.glb", "hit.wav", "scene.blend", "Hero.uasset", "Town.umap", "icon.QOI"}) {
    EXPECT_TRUE(has_preview(path)) << path;
  }
  // Only what the previews draw: no texture container they cannot read.
  for (const char* path : {"notes.txt", "png", "a.png/readme", ".png", "a.", "tex.ktx2", "ship.usdz"}) {
    EXPECT_FALSE(has_preview(path)) << path;
  }
  // A name from another computer may hold any byte.
  EXPECT_FALSE(has_preview(std::string("hero.png\0", 9)));
  EXPECT_FALSE(has_preview(std::string("hero.pn\0", 8)));
}

}  // namespace
}  // namespace tarnel::app::live
