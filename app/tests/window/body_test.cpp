// The body's long lists keep their rows from one frame to the next: a row
// kept must show exactly what a window drawing it for the first time
// shows, and its clicks must still reach the window.
#include <gtest/gtest.h>

#include <functional>

#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/window/companion.h"
#include "support/events.h"
#include "support/scratch_folder.h"
#include "support/tree.h"

namespace tarnel::app::window {
namespace {

namespace fs = std::filesystem;

// A look with a few of each long list: teammates' works, recent ships and a
// clash. Times are long past, so that "ago" cannot turn over mid-test.
verbs::Status crowded() {
  verbs::Status look;
  for (int i = 0; i < 3; ++i) {
    verbs::TeamWork work;
    work.branch = "mate-" + std::to_string(i) + "/level";
    work.title = "Level " + std::to_string(i);
    work.author = "Mate " + std::to_string(i);
    for (int f = 0; f < 6; ++f) work.files.push_back("levels/" + std::to_string(i) + "/part-" + std::to_string(f) + ".tscn");
    look.team.push_back(std::move(work));
  }
  for (int i = 0; i < 4; ++i) {
    verbs::Ship ship;
    ship.id = std::to_string(i);
    ship.subject = "Ship number " + std::to_string(i);
    ship.author = "Mate " + std::to_string(i);
    ship.parents = {"p"};
    look.ships.push_back(std::move(ship));
  }
  for (int i = 0; i < 3; ++i) {
    look.clashes.push_back({.path = "levels/clash-" + std::to_string(i) + ".tscn", .lines = {"line one", "line two"}});
  }
  look.branch = "ada/walls";
  look.title = "Walls";
  return look;
}

class Body : public ::testing::Test {
 protected:
  std::unique_ptr<Companion> open() {
    Services services{.executor = executor_, .clock = clock_};
    services.run = [this](const fs::path&, const work::Action& action, const work::Follow&) {
      if (const auto* starting = std::get_if<work::Starting>(&action))
        started_.push_back(starting->work);
      work::Outcome outcome;
      outcome.look = look_;
      outcome.connected = true;
      return outcome;
    };
    services.on_ossel = [](const fs::path&) { return false; };
    services.watch = false;
    Companion::Hooks hooks;
    hooks.quit = [this] { ++quits_; };
    hooks.show_path = [this](const fs::path& path, bool) { shown_paths_.push_back(path); };
    auto window = std::make_unique<Companion>(scratch_.path(), games::Games::kept_in(scratch_ / "games"),
                                              std::move(hooks), std::move(services));
    executor_.settle();
    window->set_width(1200);
    return window;
  }

  // A look comes back with what `look_` holds now.
  void look_again(Companion& window) {
    window.look_on_its_own();
    executor_.settle();
  }

  testing::ScratchFolder scratch_;
  ui::ManualExecutor executor_;
  ui::ManualClock clock_;
  verbs::Status look_ = crowded();
  std::vector<fs::path> shown_paths_;
  std::vector<std::string> started_;
  int quits_ = 0;
};

TEST_F(Body, AKeptRowShowsWhatAFirstDrawingShows) {
  struct Case {
    const char* what;
    // Changes the look the windows get next, or acts on a window.
    std::function<void(verbs::Status&)> change_look;
    std::function<void(Companion&)> act;
  };
  const Case cases[] = {
      {"a ship's subject", [](verbs::Status& l) { l.ships[1].subject = "Walls fixed"; }, {}},
      {"a ship's author", [](verbs::Status& l) { l.ships[2].author = "Bo"; }, {}},
      {"a ship's time", [](verbs::Status& l) { l.ships[0].time = 1'000'000'000; }, {}},
      {"the first version, with nothing to take back", [](verbs::Status& l) { l.ships[3].parents.clear(); }, {}},
      {"a ship fewer", [](verbs::Status& l) { l.ships.erase(l.ships.begin()); }, {}},
      {"a clash's lines", [](verbs::Status& l) { l.clashes[1].lines = {"a", "b", "c", "d", "e"}; }, {}},
      {"a clash's file", [](verbs::Status& l) { l.clashes[0].path = "levels/other.tscn"; }, {}},
      {"a teammate's files", [](verbs::Status& l) { l.team[2].files.resize(2); }, {}},
      {"a teammate's title", [](verbs::Status& l) { l.team[0].title = "Caves"; }, {}},
      {"a teammate's list opened", {}, [](Companion& w) { w.handle(events::click("more-team-1")); }},
      {"a save running", {}, [](Companion& w) { w.run_in_turn("save", {work::Saving{}}); }},
      {"a take-back running", {}, [](Companion& w) { w.run_in_turn("take-back-2", {work::Looking{}}); }},
      {"keep-mine running", {}, [](Companion& w) { w.run_in_turn("keep-mine-1", {work::Looking{}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    look_ = crowded();
    auto kept = open();
    kept->render();
    kept->render();
    if (c.change_look) c.change_look(look_);
    auto fresh = open();
    for (Companion* window : {kept.get(), fresh.get()}) {
      if (c.change_look) look_again(*window);
      if (c.act) c.act(*window);
    }
    EXPECT_EQ(kept->draw_body(true), fresh->draw_body(true));
    EXPECT_EQ(kept->draw_body(false), fresh->draw_body(false));
  }
}

TEST_F(Body, AKeptRowsClicksStillReachTheWindow) {
  auto window = open();
  window->render();
  const ui::Element second = window->render();
  ASSERT_TRUE(tree::has(second, "reveal-file-team-1-levels/1/part-0.tscn"));
  window->handle(events::click("reveal-file-team-1-levels/1/part-0.tscn"));
  EXPECT_EQ(shown_paths_, std::vector<fs::path>{scratch_.path()}) << "the nearest folder there is: the game's";
  window->handle(events::click("file-team-0-levels/0/part-1.tscn"));
  ASSERT_EQ(window->dialogs_asked().size(), 1u);
  EXPECT_EQ(window->dialogs_asked()[0].path, "levels/0/part-1.tscn");
}

// Start stays out of reach until the work has a name, by the button and
// by Enter in the name alike.
TEST_F(Body, StartWaitsForAName) {
  look_ = verbs::Status{};
  auto window = open();
  ASSERT_TRUE(tree::disabled(window->render(), "start")) << "nothing typed yet";
  for (const char* blank : {"   ", "\t"}) {
    window->handle(events::typed("name", blank));
    EXPECT_TRUE(tree::disabled(window->render(), "start")) << "a blank name";
    window->handle(events::key("name", "Enter"));
    executor_.settle();
  }
  EXPECT_TRUE(started_.empty()) << "Enter in a blank name starts nothing";
  window->handle(events::typed("name", " Walls "));
  EXPECT_FALSE(tree::disabled(window->render(), "start"));
  window->handle(events::key("name", "Enter"));
  executor_.settle();
  EXPECT_EQ(started_, std::vector<std::string>{"Walls"});
}

// Ctrl+Q asks before cutting work short, as the window's close does.
TEST_F(Body, CtrlQDuringASaveAsksFirst) {
  auto window = open();
  window->run_in_turn("save", {work::Saving{}});
  window->handle(events::key("", "q", true));
  EXPECT_EQ(quits_, 0) << "the save is still running";
  EXPECT_TRUE(tree::has(window->render(), "keep-open")) << tree::words(window->render());
  window->handle(events::key("", "q", true));
  EXPECT_EQ(quits_, 0);
  executor_.settle();
  window->handle(events::key("", "q", true));
  EXPECT_EQ(quits_, 1) << "with nothing going on it quits at once";
}

// Each recent ship leads with its mark, and one an agent made wears the
// agent's badge over it; its take-back is named for people who listen.
TEST_F(Body, RecentShipsLeadWithTheirMarkAndAnAgentsBadge) {
  look_.ships[1].agent = "Claude";
  look_.ships[2].is_undo = true;
  auto window = open();
  const ui::Element root = window->render();
  const struct {
    int row;
    const char* mark;
    bool badge;
  } cases[] = {{0, "check", false}, {1, "check", true}, {2, "undo-2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const std::string n = std::to_string(c.row);
    const ui::Element* row = tree::find(root, "shipped-row-" + n);
    ASSERT_TRUE(row);
    ASSERT_FALSE(row->children.empty());
    EXPECT_EQ(row->children.front().id, "shipped-picture-" + n) << "the picture comes first";
    const ui::Element* icon = tree::find(root, "shipped-icon-" + n);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->attrs.at("icon"), c.mark);
    EXPECT_EQ(tree::has(root, "shipped-with-" + n), c.badge);
  }
  const ui::Element* tip = tree::find(root, "shipped-with-1-made-with");
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->attrs.at("tip"), "Made with Claude");
  const ui::Element* take_back = tree::find(root, "take-back-0");
  ASSERT_TRUE(take_back);
  EXPECT_EQ(take_back->attrs.at("label"), "Take back \"Ship number 0\"");
}

// A teammate's file opens as their work has it, not as this folder does.
TEST_F(Body, ATeammatesFileOpensAtTheirVersion) {
  look_.team[0].commit = "0123456789abcdef0123456789abcdef01234567";
  auto window = open();
  window->render();
  window->handle(events::click("file-team-0-levels/0/part-1.tscn"));
  ASSERT_EQ(window->dialogs_asked().size(), 1u);
  EXPECT_EQ(window->dialogs_asked()[0].version, look_.team[0].commit);
}

}  // namespace
}  // namespace tarnel::app::window
