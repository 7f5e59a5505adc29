// What news a look brings, worked out against the look before it, and what
// held files are told once.
#include "app/window/news.h"

#include <gtest/gtest.h>

namespace tarnel::app::window {
namespace {

// Each work built here is titled "Castle walls", the title the expected sentences quote. The
// overlaps keep the order they are passed in, so a test can check how news() orders them.
verbs::TeamWork work_of(std::string author, std::string branch, std::vector<verbs::Overlap> overlaps) {
  verbs::TeamWork work;
  work.author = std::move(author);
  work.branch = std::move(branch);
  work.title = "Castle walls";
  work.overlaps = std::move(overlaps);
  return work;
}

verbs::Ship ship_of(std::string id, std::string author, std::string subject) {
  verbs::Ship ship;
  ship.id = std::move(id);
  ship.author = std::move(author);
  ship.subject = std::move(subject);
  return ship;
}

// The looks are always Ana's, so a work or ship by "Ana" counts as the user's own. The title stays
// unset, which stands for a folder with no work; a test that needs one sets it afterwards.
verbs::Status status_of(std::vector<verbs::TeamWork> team, std::vector<verbs::Ship> ships = {}) {
  verbs::Status status;
  status.name = "Ana";
  status.team = std::move(team);
  status.ships = std::move(ships);
  return status;
}

// A lock names its work by branch alone, so the notices work the title out from that: "ben/walls"
// is told as "Walls" and "ana/big-level" as "Big level".
verbs::locks::Lock lock_of(std::string id, std::string target, std::string work, std::string owner) {
  verbs::locks::Lock lock;
  lock.id = std::move(id);
  lock.target = std::move(target);
  lock.work = std::move(work);
  lock.owner = std::move(owner);
  return lock;
}

// The sentence for an overlap whose first flag is true, and below it the one for a false flag.
// They are compared whole, so a changed word in news() has to be changed here too.
const std::string kSameLinesA = "Ben is changing the same lines in a.txt, for \"Castle walls\". Talk before going further.";
const std::string kGentleB =
    "Ben is also editing b.txt, for \"Castle walls\": different parts, so the two will combine.";

TEST(News, ANewWorkIsToldWithTheClashTitleAndAllItsSentences) {
  // The gentle b.txt is listed first on purpose: the expected body still begins with a.txt, so
  // clashes are told before files that combine, and one clash is enough for the clash title.
  const auto now = status_of({work_of("Ben", "ben/walls", {{"b.txt", false, false}, {"a.txt", true, false}})});
  EXPECT_EQ(news(status_of({}), now, "keep"),
            (std::vector<Notice>{{"keep/overlap/ben/walls", "keep: your work clashes with Ben's",
                                  kSameLinesA + " " + kGentleB}}));
}

// Both looks hold the same work, so what is told depends only on how its overlaps changed between
// them.
TEST(News, OnlyFreshOverlapsAreTold) {
  struct Case {
    const char* what;
    std::vector<verbs::Overlap> before, now;
    std::vector<Notice> told;
  };
  // An overlap is fresh when its file was not there before or has turned into a clash. In the last
  // case a.txt clashes in both looks and only b.txt is new, so the title is the gentle one
  // although a clash still stands. Going from clash to no clash tells nothing.
  const Case cases[] = {
      {"a file that now clashes", {{"a.txt", false, false}, {"b.txt", false, false}},
       {{"a.txt", true, false}, {"b.txt", false, false}},
       {{"keep/overlap/ben/walls", "keep: your work clashes with Ben's", kSameLinesA}}},
      {"the same overlaps again", {{"a.txt", true, false}, {"b.txt", false, false}},
       {{"a.txt", true, false}, {"b.txt", false, false}}, {}},
      {"a clash that no longer clashes", {{"a.txt", true, false}}, {{"a.txt", false, false}}, {}},
      {"a new file that combines", {{"a.txt", true, false}}, {{"a.txt", true, false}, {"b.txt", false, false}},
       {{"keep/overlap/ben/walls", "keep: Ben is editing your files too", kGentleB}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(news(status_of({work_of("Ben", "ben/walls", c.before)}), status_of({work_of("Ben", "ben/walls", c.now)}),
                   "keep"),
              c.told)
        << c.what;
  }
}

// The look before is empty, so both the work and the ship are new; only their author, the same
// name as the status has, keeps them out.
TEST(News, TheUsersOwnWorkAndShipsAreNeverNews) {
  const auto now = status_of({work_of("Ana", "ana/other", {{"a.txt", true, false}})}, {ship_of("c1", "Ana", "Mine")});
  EXPECT_TRUE(news(status_of({}), now, "keep").empty());
}

TEST(News, AShipIsToldWhenItIsNewWithTheBodyForTheFoldersWork) {
  // c1 stands in both looks and c2 only in the later one, so ships are told apart by id and just
  // c2 is told.
  const auto before = status_of({}, {ship_of("c1", "Ben", "Old")});
  auto now = status_of({}, {ship_of("c2", "Ben", "Doors"), ship_of("c1", "Ben", "Old")});
  const Notice otherwise{"keep/ship/c2", "keep: Ben shipped \"Doors\"",
                         "It is part of the game for everyone now. Get the latest to have it in this folder."};
  EXPECT_EQ(news(before, now, "keep"), std::vector<Notice>{otherwise});
  // Giving the look a title makes it a folder with work in progress. The ship is the same, but the
  // advice changes from getting the latest to saving.
  now.title = "Towers";
  const auto told = news(before, now, "keep");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].body, "It is part of the game for everyone now. Your work gets it the next time you save.");
}

TEST(News, WorkNoticesComeBeforeShipNotices) {
  const auto now = status_of({work_of("Ben", "ben/walls", {{"a.txt", true, false}})}, {ship_of("c2", "Cy", "Doors")});
  const auto told = news(status_of({}), now, "keep");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].id, "keep/overlap/ben/walls");
  EXPECT_EQ(told[1].id, "keep/ship/c2");
}

// The told set is passed in and added to by held_news(), so the calls in this test depend on each
// other and on their order.
TEST(HeldNews, EachLockIsToldOnceGroupedByTheWorkThatHoldsIt) {
  std::set<std::string> told;
  verbs::locks::Claim held;
  held.in_the_way = {lock_of("l1", "art/a.png", "ben/walls", "Ben"), lock_of("l2", "art/b.png", "ben/walls", "Ben"),
                     lock_of("l3", "art/c.png", "ben/walls", "Ben")};
  // Three locks of one work make one notice: the title counts the files and the body lists their
  // full paths.
  EXPECT_EQ(held_news(held, "Ana", "keep", told),
            (std::vector<Notice>{{"keep/held/ben/walls", "keep: Ben holds 3 files you are changing",
                                  "Ben holds art/a.png, art/b.png, art/c.png for \"Walls\". Your changes cannot ship "
                                  "until that work ships or lets go, so talk to Ben before going further."}}));
  // l1 to l3 are still in the way but already in the told set, so the notice has l4 alone. With a
  // single file the title gives its name without the folder, d.png, while the body keeps
  // art/d.png.
  held.in_the_way.push_back(lock_of("l4", "art/d.png", "ben/walls", "Ben"));
  EXPECT_EQ(held_news(held, "Ana", "keep", told),
            (std::vector<Notice>{{"keep/held/ben/walls", "keep: Ben holds d.png",
                                  "Ben holds art/d.png for \"Walls\". Your changes cannot ship until that work ships "
                                  "or lets go, so talk to Ben before going further."}}));
  EXPECT_TRUE(held_news(held, "Ana", "keep", told).empty()) << "held locks are told once";
}

TEST(HeldNews, ALockTheUserHoldsInOtherWorkSaysSo) {
  std::set<std::string> told;
  verbs::locks::Claim held;
  // The owner is the same name as the one passed to held_news(), so the notice speaks of "you" and
  // leaves out the advice to talk to somebody.
  held.in_the_way = {lock_of("l1", "level.tscn", "ana/big-level", "Ana")};
  EXPECT_EQ(held_news(held, "Ana", "keep", told),
            (std::vector<Notice>{{"keep/held/ana/big-level", "keep: you hold level.tscn in other work",
                                  "\"Big level\" holds level.tscn. Changes made here cannot ship until that work ships "
                                  "or lets go."}}));
}

TEST(HeldNews, NewerFilesAreCountedAndEachToldOnce) {
  std::set<std::string> told;
  verbs::locks::Claim held;
  held.behind = {"art/a.png", "art/b.png"};
  EXPECT_EQ(held_news(held, "Ana", "keep", told),
            (std::vector<Notice>{{"keep/newer", "keep: a newer 2 files you are changing has shipped",
                                  "A teammate shipped a newer art/a.png, art/b.png than the one you are changing, and it "
                                  "cannot be combined. Get the latest before going further."}}));
  // Two files were told together above; now only c.png is new, so the title names it instead of
  // counting.
  held.behind.push_back("art/c.png");
  const auto later = held_news(held, "Ana", "keep", told);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].title, "keep: a newer c.png has shipped");
  // A newer file has no lock id to be remembered by, so its path goes into the told set behind
  // "stale/", apart from the lock ids kept there.
  EXPECT_TRUE(told.contains("stale/art/c.png"));
}

}  // namespace
}  // namespace tarnel::app::window
