// The window's side of presence between two computers of one hosted game:
// this window's live line and a second computer's line, both on the
// loopback coordination server. Then the seeding of presence from looks,
// with the line's events handed in by hand.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/window/companion.h"
#include "tolva_client/game_fixture.h"

namespace tarnel::app::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolva_client::Presence;
using tolva_client::testing::GameServer;

// Real time, unlike the manual clock: the longest pump_until keeps polling. A passing test leaves
// as soon as its check holds, so a large value slows down failures alone.
constexpr auto kPatience = 30s;

// The update time is the same fixed 1 for each presence, so comparing two of them turns on the
// work, the author and the lists.
Presence presence_of(std::string work, std::string author, std::vector<std::string> paths,
                     std::vector<std::string> nodes = {}) {
  Presence p;
  p.work = std::move(work);
  p.author = std::move(author);
  p.unsaved_paths = std::move(paths);
  p.unsaved_nodes = std::move(nodes);
  p.updated_ms = 1;
  return p;
}

// Without arguments this is a plain successful look on "ana/main" with no teammates, which
// HostedWindow also answers when nothing is queued. The branch matters to the tests: a presence
// listed under that same work counts as this computer's own.
work::Outcome look_of(std::vector<Presence> presence = {}, std::optional<std::string> branch = "ana/main") {
  work::Outcome outcome;
  outcome.look = verbs::Status{};
  outcome.look->name = "Ana";
  outcome.look->branch = std::move(branch);
  outcome.look->presence = std::move(presence);
  return outcome;
}

// A window on a hosted game "castle", answering its actions in turn and
// this computer's presence from `own`.
class HostedWindow {
 public:
  // The callbacks capture `this`, so a HostedWindow must stay where it was built; the fixtures
  // hold it by unique_ptr. The window gets its answers from `answers` and `own` at the time it
  // asks, so tests may set both after construction, before they run the executor.
  HostedWindow(const fs::path& folder, std::function<std::shared_ptr<const tolva_client::Tolva>()> tolva,
               bool watch = false) {
    fs::create_directories(folder);
    Services services{.executor = executor, .clock = clock};
    // The action is not looked at: whichever action runs next takes the front answer. A test that
    // queues an outcome must make sure no other action runs before the one it is meant for.
    services.run = [this](const fs::path&, const work::Action&, const work::Follow&) {
      std::lock_guard hold(lock);
      if (answers.empty()) return look_of();
      work::Outcome next = std::move(answers.front());
      answers.pop_front();
      return next;
    };
    services.on_ossel = [](const fs::path&) { return true; };
    services.watch = watch;
    // The folder is no git repository: every name the watcher sees counts.
    services.unsaved = [](const fs::path&, std::vector<std::string> names) { return names; };
    // A null factory gives the window no server to open a line to. Seeding relies on this and
    // hands the events in itself.
    services.tolva = [tolva](const fs::path&) { return tolva ? tolva() : nullptr; };
    services.presence_here = [this](const fs::path&) -> work::Or<std::optional<Presence>> {
      std::lock_guard hold(lock);
      return own;
    };
    Companion::Hooks hooks;
    hooks.notify = [this](const std::vector<Notice>& notices) { posted.insert(posted.end(), notices.begin(), notices.end()); };
    // Read afresh at each call, so a test can set `muted` once the window exists.
    hooks.muted = [this] { return muted; };
    window = std::make_unique<Companion>(folder, games::Games::kept_in(folder.parent_path() / "games"), std::move(hooks),
                                         std::move(services));
  }
  // Runs jobs and posted steps until `check` holds.
  template <class Check>
  bool pump_until(Check check) {
    // The check runs on the test's own thread between steps, so it can read the window's state
    // without a lock. The manual clock is not moved here: anything waiting on it stays waiting
    // until the test advances it.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!check()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // One job, or failing that the posted steps, then the check again. The sleep comes only when
      // both are empty, to give the live line's threads time to bring something in.
      if (!executor.run_job() && executor.run_posted() == 0) std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  void settle() { executor.settle(); }
  // Changes what the next presence_here call answers and nothing else. The window learns of it
  // when something makes it ask, such as tell_unsaved or a change the watcher saw.
  void set_own(std::optional<Presence> presence) {
    std::lock_guard hold(lock);
    own = std::move(presence);
  }
  const State& state() const { return window->state(); }
  const live::Team& team() const { return window->state().team.live; }

  ui::ManualExecutor executor;
  ui::ManualClock clock;
  std::mutex lock;
  std::deque<work::Outcome> answers;
  std::optional<Presence> own;
  std::vector<Notice> posted;
  bool muted = false;
  // Declared last so that it is destroyed first: its callbacks use the lock, the answers and the
  // other members above.
  std::unique_ptr<Companion> window;
};

// The second computer: a plain line that tells presences and notes the
// ones it hears from the window. Its reading thread may outlast it by a
// moment, so what it notes is shared with that thread.
class OtherComputer {
 public:
  // If the open fails, line_ stays empty, so open() has to be checked before tell(), which
  // dereferences it. The handler captures the shared ears and not `this`.
  explicit OtherComputer(const GameServer& game) {
    auto opened = tolva_client::Live::open(game.tolva(), tolva_client::dial, [ears = ears_](tolva_client::LiveEvent event) {
      if (auto* told = std::get_if<Presence>(&event.value)) {
        std::lock_guard hold(ears->lock);
        ears->heard.push_back(*told);
      }
    });
    if (opened) line_.emplace(std::move(*opened));
  }
  bool open() const { return line_.has_value(); }
  // A failed ASSERT returns from this helper alone; the test that called it runs on with the
  // failure recorded.
  void tell(const Presence& presence) { ASSERT_TRUE(line_->tell(presence)); }
  std::vector<Presence> heard() const {
    std::lock_guard hold(ears_->lock);
    return ears_->heard;
  }

 private:
  struct Ears {
    std::mutex lock;
    std::vector<Presence> heard;
  };
  std::shared_ptr<Ears> ears_ = std::make_shared<Ears>();
  std::optional<tolva_client::Live> line_;
};

// Members are destroyed in reverse order: the window first, then the other computer, then the
// server both talk to. The other computer opens its line before SetUp builds the window, so it is
// already listening when the window first tells its presence.
class TwoComputers : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_SERVER(game);
    ASSERT_TRUE(other.open());
    here = std::make_unique<HostedWindow>(
        game.scratch / "castle",
        [this] {
          return std::make_shared<const tolva_client::Tolva>(game.address(), game.key,
                                                             tolva_client::testing::kTestTimeLimit);
        },
        true);
  }
  // The window has looked once (seeded), its line is up and it has told
  // its own presence, which the other computer has heard.
  void until_told(const Presence& own) {
    // Set before the executor is pumped, so the window's first reading of its own presence already
    // finds it. The wait needs both sides: the flags say the window knows its own unsaved files,
    // which nearness is measured against, and the other's list says the telling arrived.
    here->set_own(own);
    ASSERT_TRUE(here->pump_until([&] {
      const auto heard = other.heard();
      return here->state().team.seeded && here->state().team.unsaved_known &&
             std::ranges::find(heard, own) != heard.end();
    })) << "the window's presence did not reach the other computer";
  }

  GameServer game;
  OtherComputer other{game};
  std::unique_ptr<HostedWindow> here;
};

// Covers the ways two computers can touch the same thing: a path differing in case, text that can
// be combined, bytes that cannot, a shared scene node, and the same person on a second computer.
// Art/Hero.png is never written to disk, so its warning does not come from file contents.
TEST_F(TwoComputers, NearFilesAreToldOnceWhenTheyCannotBeCombined) {
  testing::ScratchFolder::write_file(game.scratch / "castle/notes.txt", "plain text");
  // The length is given because a plain literal would end at the NUL: "bin", the NUL and "ary"
  // make 7 bytes, while without the 7 just "bin" would be written.
  testing::ScratchFolder::write_file(game.scratch / "castle/data.bin", std::string("bin\0ary", 7));
  until_told(presence_of("ana/main", "Ana", {"Art/Hero.png", "notes.txt", "data.bin", "level.tscn"},
                         {"level.tscn#Root/Door"}));
  const Presence ben = presence_of("ben/b", "Ben", {"art/hero.PNG", "notes.txt", "data.bin"}, {"level.tscn#Root/Door"});
  other.tell(ben);
  other.tell(presence_of("ana/laptop", "Ana", {"level.tscn"}));
  other.tell(presence_of("ana/main", "Cy", {"notes.txt"}));  // a work named as this computer's own
  // Ben shares four things (node, hero, notes, data), the laptop one and Cy's "ana/main" none,
  // which makes 5 near. Of these, Ben's node, hero and data.bin are posted, which makes 3:
  // notes.txt can be combined, and the laptop is Ana herself.
  ASSERT_TRUE(here->pump_until([&] { return here->team().near.size() == 5 && here->posted.size() == 3; }))
      << here->team().near.size() << " near, " << here->posted.size() << " posted";
  // The laptop's entry names nobody, as its author is this window's own user. data.bin ends in
  // false although a notice is posted for it: that its bytes cannot be combined shows in the
  // notice, not in this list.
  const std::vector<live::Near> near = {
      {"ben/b", "level.tscn#Root/Door", "Ben", std::nullopt, true},
      {"ben/b", "art/hero.PNG", "Ben", std::nullopt, true},
      {"ana/laptop", "level.tscn", std::nullopt, std::nullopt, true},
      {"ben/b", "notes.txt", "Ben", std::nullopt, false},
      {"ben/b", "data.bin", "Ben", std::nullopt, false},
  };
  // The map is ordered by work: "ana/laptop" before "ben/b", then warn first.
  const std::vector<live::Near> ordered = {near[2], near[0], near[1], near[3], near[4]};
  EXPECT_EQ(here->team().near, ordered);
  // Ids and texts carry the path as the teammate spelled it, hero.PNG, not as this computer has
  // it.
  EXPECT_EQ(here->posted, (std::vector<Notice>{
                              {"castle/live/ben/b/level.tscn#Root/Door", "castle: Ben is editing level.tscn → Door",
                               "You are too. Talk to Ben before going further."},
                              {"castle/live/ben/b/art/hero.PNG", "castle: Ben is editing hero.PNG",
                               "You are too, and it cannot be combined. Talk to Ben before going further."},
                              {"castle/live/ben/b/data.bin", "castle: Ben is editing data.bin",
                               "You are too, and it cannot be combined. Talk to Ben before going further."}}));
  // The work panel's own spelling is kept.
  const auto rows = here->window->near_files({"art/hero.png", "notes.txt"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, "art/hero.png");
  EXPECT_TRUE(rows[0].warn);
  EXPECT_EQ(rows[1], (Shared{"notes.txt", "Ben is editing notes.txt", false}));

  // The same presence again tells nothing new.
  Presence again = ben;
  // The new time is what the wait below can see. Without it the repeat would look just like the
  // first telling, and the count of notices could be checked before the repeat had arrived.
  again.updated_ms = 2;
  other.tell(again);
  ASSERT_TRUE(here->pump_until([&] { return here->team().presence.at("ben/b").first.updated_ms == 2; }));
  here->settle();
  EXPECT_EQ(here->posted.size(), 3u);
}

TEST_F(TwoComputers, FiveHundredWorksAreKeptAndAKnownOneStillUpdates) {
  until_told(presence_of("ana/main", "Ana", {"a.txt"}));
  // 501 works, w1000 to w1500, one more than the 500 kept. The last to arrive, w1500, is the one
  // turned away.
  for (int i = 0; i < 501; ++i) other.tell(presence_of("w" + std::to_string(1000 + i), "Ben", {"x.txt"}));
  // Told last on the same line, so once its a.txt shows, the 501 before it have been handled and
  // the size below is final. It also proves that a full map still takes news of a work it holds.
  other.tell(presence_of("w1000", "Ben", {"a.txt"}));
  ASSERT_TRUE(here->pump_until([&] {
    auto found = here->team().presence.find("w1000");
    return found != here->team().presence.end() && found->second.first.unsaved_paths == std::vector<std::string>{"a.txt"};
  }));
  EXPECT_EQ(here->team().presence.size(), 500u);
  EXPECT_FALSE(here->team().presence.contains("w1500"));
  // The others have x.txt unsaved, which Ana does not; w1000 alone now shares her a.txt.
  ASSERT_EQ(here->team().near.size(), 1u);
  EXPECT_EQ(here->team().near[0].work, "w1000");
}

TEST_F(TwoComputers, MovingToAnotherWorkTellsTheOldOneEmptyThenTheNewOne) {
  until_told(presence_of("ana/one", "Ana", {"a.txt"}));
  here->set_own(presence_of("ana/two", "Ana", {"b.txt"}));
  here->window->tell_unsaved();
  auto told_two = [](const Presence& p) { return p.work == "ana/two"; };
  ASSERT_TRUE(here->pump_until([&] { return std::ranges::any_of(other.heard(), told_two); }));
  // One copy for all that follows: heard() returns a new vector at each call, and the iterators
  // below must belong to the same one.
  const auto heard = other.heard();
  const auto two = std::ranges::find_if(heard, told_two);
  // Guards the std::prev calls below, which would be undefined at the first element.
  ASSERT_NE(two, heard.begin());
  EXPECT_EQ(std::prev(two)->work, "ana/one");
  EXPECT_TRUE(std::prev(two)->unsaved_paths.empty()) << "the work left shows nothing unsaved";
  EXPECT_EQ(two->unsaved_paths, std::vector<std::string>{"b.txt"});
}

TEST_F(TwoComputers, AnEditTheWatcherSeesIsToldToTeammates) {
  until_told(presence_of("ana/main", "Ana", {"a.txt"}));
  // A file written before the watch is in place would raise no event, and the test would wait in
  // vain.
  ASSERT_TRUE(here->pump_until([&] { return here->window->watches() > 0; })) << "inotify could not watch the game";
  const Presence edited = presence_of("ana/main", "Ana", {"a.txt", "b.txt"});
  // Set before the file is written, so that whenever the window asks after the edit it gets the
  // new list.
  here->set_own(edited);
  testing::ScratchFolder::write_file(game.scratch / "castle/b.txt", "b");
  ASSERT_TRUE(here->pump_until([&] { return !here->window->waiting_paths().empty(); }));
  // The seen path is held back for a time measured on the manual clock, so nothing is told until
  // the test moves it by that wait.
  here->clock.advance(here->window->watch_wait());
  EXPECT_TRUE(here->pump_until([&] {
    const auto heard = other.heard();
    return std::ranges::find(heard, edited) != heard.end();
  }));
}

TEST_F(TwoComputers, ALostLineEmptiesPresenceAndWhatWasToldIsNotToldAgain) {
  until_told(presence_of("ana/main", "Ana", {"hero.png"}));
  other.tell(presence_of("ben/b", "Ben", {"hero.png"}));
  ASSERT_TRUE(here->pump_until([&] { return here->posted.size() == 1; }));
  game.server->drop_live_lines();
  ASSERT_TRUE(here->pump_until([&] { return !here->state().team.line_up; }));
  EXPECT_TRUE(here->team().presence.empty());
  EXPECT_TRUE(here->team().near.empty());
  // Both lines come back; the teammate tells again.
  ASSERT_TRUE(here->pump_until([&] { return here->state().team.line_up; }));
  // Dropping the lines cut off `other` as well, and a plain Live does not reconnect, so the
  // teammate returns on a new line.
  OtherComputer back(game);
  ASSERT_TRUE(back.open());
  back.tell(presence_of("ben/b", "Ben", {"hero.png"}));
  ASSERT_TRUE(here->pump_until([&] { return here->team().near.size() == 1; }));
  here->settle();
  // Ben is near again after the reconnect, but his entry was recorded the first time, so the count
  // stays at 1.
  EXPECT_EQ(here->posted.size(), 1u);
}

TEST_F(TwoComputers, WhileMutedNothingIsPostedButTheEntryIsRecorded) {
  here->muted = true;
  until_told(presence_of("ana/main", "Ana", {"hero.png"}));
  other.tell(presence_of("ben/b", "Ben", {"hero.png"}));
  // Waits for the record because an empty `posted` is true from the start and would prove nothing
  // by itself. The key has no game name in front, unlike the id of a notice.
  ASSERT_TRUE(here->pump_until([&] { return here->state().notified.contains("live/ben/b/hero.png"); }));
  here->settle();
  EXPECT_TRUE(here->posted.empty());
}

TEST_F(TwoComputers, AFileReachedThroughALinkOutOfTheGameIsNeverRead) {
  const fs::path outside = game.scratch / "outside";
  fs::create_directories(outside);
  testing::ScratchFolder::write_file(outside / "secret.bin", std::string("bin\0ary", 7));
  fs::create_directories(game.scratch / "castle");
  fs::create_directory_symlink(outside, game.scratch / "castle/out");
  testing::ScratchFolder::write_file(game.scratch / "castle/in.bin", std::string("bin\0ary", 7));
  until_told(presence_of("ana/main", "Ana", {"out/secret.bin", "in.bin"}));
  other.tell(presence_of("ben/b", "Ben", {"out/secret.bin", "in.bin"}));
  // Both files hold the same bytes and both are near. The notice for in.bin shows that contents
  // were examined, which gives the missing one for out/secret.bin its meaning.
  ASSERT_TRUE(here->pump_until([&] { return here->team().near.size() == 2 && !here->posted.empty(); }));
  here->settle();
  ASSERT_EQ(here->posted.size(), 1u) << "only the file inside the game was read";
  EXPECT_EQ(here->posted[0].id, "castle/live/ben/b/in.bin");
}

// Seeding from looks, with no line: events are handed to the window as its
// line would hand them.
class Seeding : public ::testing::Test {
 protected:
  void SetUp() override {
    here = std::make_unique<HostedWindow>(scratch / "castle", nullptr);
    // Uses up the first look, with no teammates in it, so the looks a test asks for later are not
    // the seeding one.
    here->settle();
    ASSERT_TRUE(here->state().team.seeded);
  }
  void hear(tolva_client::LiveEvent event) { here->window->heard(live::Heard{std::move(event)}); }
  // A look asked now, its outcome `look`; `meanwhile` runs while it runs.
  void look(work::Outcome outcome, const std::function<void()>& meanwhile = {}) {
    // The clock steps keep the moments apart. With an event heard at 0s, the look begins at 1s,
    // `meanwhile` happens at 2s and the outcome is taken in at 3s, when settle runs the job.
    // Without the steps, "before the look" and "during it" would carry the same time.
    here->answers.push_back(std::move(outcome));
    here->clock.advance(1s);
    here->window->run_in_turn(std::nullopt, {work::Looking{}});
    here->clock.advance(1s);
    if (meanwhile) meanwhile();
    here->clock.advance(1s);
    here->settle();
  }

  testing::ScratchFolder scratch;
  std::unique_ptr<HostedWindow> here;
};

TEST_F(Seeding, ALookStartedBeforeADepartureDoesNotBringTheTeammateBack) {
  const Presence ben = presence_of("ben/b", "Ben", {"a.txt"});
  hear({ben});
  // Ben leaves at 2s, after the look began at 1s, so its list is older than his departure and must
  // not restore him. The next look begins at 4s and may.
  look(look_of({ben}), [&] { hear({tolva_client::PresenceLeft{"ben/b"}}); });
  EXPECT_FALSE(here->team().presence.contains("ben/b"));
  look(look_of({ben}));
  EXPECT_TRUE(here->team().presence.contains("ben/b")) << "a look begun after the departure brings it back";
  EXPECT_TRUE(here->team().gone.empty());
}

TEST_F(Seeding, WhatALookListsReplacesWhatWasHeardBeforeItBegan) {
  hear({presence_of("ben/old", "Ben", {"a.txt"})});
  std::vector<Presence> listed = {presence_of("ana/main", "Ana", {"a.txt"})};  // the folder's own work
  // Again 501 works against a limit of 500. Ana's own work, listed first, must not take up a
  // place, or w1499 would be lost too.
  for (int i = 0; i < 501; ++i) listed.push_back(presence_of("w" + std::to_string(1000 + i), "Cy", {}));
  const Presence fresh = presence_of("w1000", "Cy", {"fresh.txt"});
  look(look_of(listed), [&] { hear({fresh}); });
  const auto& presence = here->team().presence;
  EXPECT_FALSE(presence.contains("ben/old")) << "heard before the look began, and the look no longer lists it";
  EXPECT_FALSE(presence.contains("ana/main"));
  EXPECT_EQ(presence.size(), 500u);
  EXPECT_FALSE(presence.contains("w1500"));
  EXPECT_EQ(presence.at("w1000").first, fresh) << "heard while the look ran: newer than the look";
}

TEST_F(Seeding, TheTeammatesNearAtTheFirstLookAreShownButNeverNotified) {
  // A second window, because the one from SetUp has already had its first look. The answer is
  // queued before settle so that it becomes this window's first.
  auto opened = std::make_unique<HostedWindow>(scratch / "keep", nullptr);
  opened->set_own(presence_of("ana/main", "Ana", {"hero.png"}));
  opened->answers.push_back(look_of({presence_of("ben/b", "Ben", {"hero.png"})}));
  opened->settle();
  // No line exists here, so its opening is handed in by hand. The unsaved_known check below
  // matters: until the window knows its own files nobody can be near, and an empty `posted` would
  // say nothing.
  opened->window->heard(live::Up{});
  opened->settle();
  ASSERT_TRUE(opened->state().team.unsaved_known);
  EXPECT_EQ(opened->team().near.size(), 1u);
  EXPECT_TRUE(opened->posted.empty());
}

// The live line as the window opens it: the lines it was handed, and what
// each line's thread would hear, by hand.
TEST(LineGeneration, AnOlderLinesEventsAreDropped) {
  testing::ScratchFolder scratch;
  fs::create_directories(scratch / "castle");
  fs::create_directories(scratch / "keep");
  ui::ManualExecutor executor;
  ui::ManualClock clock;
  // One entry for each line opened, in order: ears[0] belongs to "castle", ears[1] to "keep".
  // Calling one plays the part of that line's thread.
  std::vector<live::Hear> ears;
  int opened = 0;
  Services services{.executor = executor, .clock = clock};
  int looks = 0;
  services.run = [&](const fs::path&, const work::Action& action, const work::Follow&) {
    if (std::holds_alternative<work::Looking>(action)) ++looks;
    return look_of();
  };
  services.on_ossel = [](const fs::path&) { return true; };
  services.watch = false;
  services.tolva = [](const fs::path&) {
    return std::make_shared<const tolva_client::Tolva>(*tolva_client::Address::parse("tarnel://127.0.0.1:1/team/game"),
                                                       "key", tolva_client::testing::kTestTimeLimit);
  };
  // A default Line is inert and drops what it is told, so no thread or connection is involved and
  // events come from `ears` alone.
  services.open_line = [&](std::shared_ptr<const tolva_client::Tolva>, live::Hear hear) {
    ++opened;
    ears.push_back(std::move(hear));
    return live::Line{};
  };
  services.presence_here = [](const fs::path&) -> work::Or<std::optional<Presence>> { return std::nullopt; };
  Companion window(scratch / "castle", games::Games::kept_in(scratch / "games"), {}, std::move(services));
  executor.settle();
  ASSERT_TRUE(window.switch_to(scratch / "keep"));
  executor.settle();
  ASSERT_EQ(opened, 2);
  ears[0](live::Up{});
  executor.settle();
  EXPECT_FALSE(window.state().team.line_up) << "the first folder's line is not this one's";
  ears[1](live::Up{});
  executor.settle();
  EXPECT_TRUE(window.state().team.line_up);
  // The dangerous order: the old line's end arrives after the new line is up, and must not mark
  // the new one as down.
  ears[0](live::Down{});
  executor.settle();
  EXPECT_TRUE(window.state().team.line_up);
  // Opening the folders has already caused looks, so the checks below compare with this count and
  // not with zero.
  const int looked = looks;
  ears[0](live::Heard{tolva_client::LiveEvent{tolva_client::LocksChanged{}}});
  executor.settle();
  EXPECT_EQ(looks, looked);
  ears[1](live::Heard{tolva_client::LiveEvent{tolva_client::LocksChanged{}}});
  executor.settle();
  EXPECT_EQ(looks, looked + 1) << "changed locks ask for a look";
}

}  // namespace
}  // namespace tarnel::app::window
