// The join and play dialogs at their width, in the states a person meets,
// drawn by the page's own script and style sheet in headless chromium and
// compared with their golden screenshots.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R JoinGoldens
#include <gtest/gtest.h>

#include <functional>

#include "app/ui/dialog.h"
#include "app/views/join/join_game.h"
#include "app/views/join/move_game.h"
#include "app/views/join/play_game.h"
#include "json/json.h"
#include "support/built_paths.h"
#include "support/events.h"
#include "support/fake_host.h"
#include "support/fake_set_up.h"
#include "support/goldens.h"
#include "tree.h"

namespace tarnel::app::views::join {
namespace {

namespace fs = std::filesystem;
using views_testing::FakeHost;
namespace ev = events;

// A join stopped halfway: what its dialog shows while the copy runs.
ui::DialogFrame join_while(FakeHost& host, std::optional<context::Progress> report) {
  // Filled from inside the stubbed copy, the one moment when the join is under way and its report
  // has arrived.
  ui::DialogFrame during;
  // Declared ahead of the calls because the stub below looks through it; it is set by the time the
  // job runs in settle().
  std::shared_ptr<JoinGame> view;
  JoinCalls calls;
  // The stub sends its one report, runs the posted work so that the report reaches the view, and
  // takes the frame before it returns. Without run_posted() the picture would lack the report.
  calls.followed = [&](const fs::path&, std::string_view, work::Follow follow) -> work::Or<work::Joined> {
    follow(report);
    host.jobs.run_posted();
    during = view->frame();
    // Any answer would end the job; the frame is already taken, so this problem is not in the
    // picture.
    return std::unexpected(problem("stopped for the picture"));
  };
  view = JoinGame::make(host, {}, "/games", "https://tolva.tarnel.dev/team/game#key", calls);
  view->handle(ev::typed("join-address", "ada/castle"));
  view->handle(ev::click("join-game"));
  host.jobs.settle();
  return during;
}

ui::DialogFrame join_failed(FakeHost& host) {
  JoinCalls calls;
  calls.followed = [](const fs::path&, std::string_view, work::Follow) -> work::Or<work::Joined> {
    work::Problem failed = problem("The game could not be copied from that address.",
                                   {"Check the address: it is on the game's page on GitHub, under the green Code button."});
    // The details carry git's own words, which the dialog shows apart from the message.
    failed.details = "fatal: repository 'https://github.com/ada/castle.git/' not found";
    return std::unexpected(failed);
  };
  auto view = JoinGame::make(host, {}, "/games", "https://tolva.tarnel.dev/team/game#key", calls);
  view->handle(ev::typed("join-address", "ada/castle"));
  view->handle(ev::click("join-game"));
  host.jobs.settle();
  return view->frame();
}

ui::DialogFrame join_empty(FakeHost& host) {
  return JoinGame::make(host, {}, "/games", "https://tolva.tarnel.dev/team/game#key")->frame();
}

// A play stopped at one of its moments.
ui::DialogFrame play_at(FakeHost& host, std::vector<Told> told) {
  ui::DialogFrame during;
  std::shared_ptr<PlayGame> view;
  // Each message is told first, then the posted work is run, so the frame shows the state after
  // the last of them while the play's call has still not returned.
  view = PlayGame::make(host, "owls/tower", "beta", [&](std::string_view, std::string_view, Tell tell) {
    for (auto& message : told) tell(message);
    host.jobs.run_posted();
    during = view->frame();
    return work::Or<server::Played>(server::Played{});
  });
  // With both a game and a channel given, the play starts without a press on Play.
  view->shown();
  host.jobs.settle();
  return during;
}

ui::DialogFrame play_idle(FakeHost& host) { return PlayGame::make(host, "", "")->frame(); }

// Signed in with one team: the address the moved game gets.
ui::DialogFrame move_signed_in(FakeHost& host) {
  home::Calls calls;
  calls.account = [](std::string_view) -> work::Or<std::optional<server::Account>> {
    server::Account account;
    account.server = "https://tolva.example.com";
    account.who = {"p1", "Ana", "ana@example.com"};
    // A single team needs no choosing, so the address is there without a click; with two teams the
    // dialog would wait for one to be picked.
    account.teams.push_back({"owls", "owner"});
    return account;
  };
  // The real move is handed over but not run, since nothing here presses the button.
  auto view = MoveGame::make(host, std::make_shared<views_testing::FakeSetUp>(), "https://tolva.example.com",
                             "/games/castle", &server::move_onto, calls);
  // The account is looked up in a job. Until it has run there is no team, and so no address to
  // draw.
  host.jobs.settle();
  return view->frame();
}

struct Shot {
  const char* name;
  // A std::function, so that the table can hold plain functions beside lambdas that fix a report
  // or a list of messages.
  std::function<ui::DialogFrame(FakeHost&)> frame;
};

// Each name serves twice: "join-copying" is drawn to dialog-join-copying.png and, without its
// hyphen, names the test. Renaming a row therefore also means renaming its golden.
const Shot kShots[] = {
    {"join", join_empty},
    {"join-copying",
     [](FakeHost& host) {
       // 1 MiB of 4 MiB puts the bar at 25 percent.
       return join_while(host, context::Progress{.total = 4 * 1024 * 1024, .files_done = 1, .files_total = 3,
                                                 .bytes_done = 1024 * 1024});
     }},
    {"join-failed", join_failed},
    {"move", move_signed_in},
    {"play", play_idle},
    {"play-updating",
     [](FakeHost& host) {
       // 6 MiB of 8 MiB puts the bar at 75 percent, under the line that was said.
       return play_at(host, {told::Said{"Looking for build 7 on beta…"},
                             told::Progress{context::Progress{.total = 8 * 1024 * 1024, .files_done = 2,
                                                              .files_total = 9, .bytes_done = 6 * 1024 * 1024}}});
     }},
    {"play-running",
     [](FakeHost& host) {
       // Once the build runs the dialog drops its progress and offers Done, so this picture
       // differs from the one before in more than its text.
       return play_at(host, {told::Said{"✓ Build 7 is up to date."}, told::Running{}});
     }},
};

// Named in the test's output by its name, not its bytes.
void PrintTo(const Shot& shot, std::ostream* out) { *out << shot.name; }

class JoinGoldens : public ::testing::TestWithParam<Shot> {
 protected:
  // The font setting goes into this process's own environment, replacing a value already there,
  // because child processes inherit it. Text drawn with the machine's own fonts would not match
  // the goldens.
  void SetUp() override {
    TARNEL_REQUIRE_BROWSER(browser_);
    ::setenv("FONTCONFIG_FILE", browser_.fonts().c_str(), 1);
  }

  goldens::Browser browser_;
};

TEST_P(JoinGoldens, EachStateAtTheDialogsWidth) {
  constexpr int kWidth = 900, kHeight = 700;
  const Shot& shot = GetParam();
  FakeHost host;
  ui::DialogLayer layer;
  // The frame is a finished value: the view that made it is already gone when the page is drawn.
  const ui::DialogFrame frame = shot.frame(host);
  // The layer asks for the frame through a function; this one gives the same copy at each call,
  // which keeps the moment still.
  layer.open([frame] { return frame; });
  const std::string name = std::string("dialog-") + shot.name + ".png";
  const auto looks = browser_.shoot_page(goldens::over_the_window(layer), name, kWidth, kHeight);
  ASSERT_TRUE(looks);
  // A fatal failure inside a helper only leaves the helper, so the wrapper is needed to end the
  // test here, before a dialog of the wrong width is compared with its golden.
  ASSERT_NO_FATAL_FAILURE(goldens::expect_dialog_width(*looks, 440));
  // The tolerance is worked out from the same width and height as the picture, so the two must
  // change together.
  browser_.matches_golden(name, tarnel::testing::source_dir() / "app/tests/views/join/goldens",
                          goldens::tolerance(kWidth, kHeight));
}

INSTANTIATE_TEST_SUITE_P(Views, JoinGoldens, ::testing::ValuesIn(kShots), [](const auto& info) {
  std::string name = info.param.name;
  // GoogleTest takes only letters, digits and underscores in these names: "play-updating" becomes
  // "playupdating". Two shots whose names differ only in hyphens would clash.
  std::erase(name, '-');
  return name;
});

}  // namespace
}  // namespace tarnel::app::views::join
