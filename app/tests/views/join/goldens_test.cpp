// The join and play dialogs at their width, in the states a person meets,
// drawn by the page's own script and style sheet in headless chromium and
// compared with their golden screenshots.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R JoinGoldens
#include <gtest/gtest.h>

#include <functional>

#include "app/look/look.h"
#include "app/page/page.h"
#include "app/ui/dialog.h"
#include "app/ui/diff.h"
#include "app/views/join/join_game.h"
#include "app/views/join/move_game.h"
#include "app/views/join/play_game.h"
#include "json/json.h"
#include "support/built_paths.h"
#include "support/events.h"
#include "support/fake_host.h"
#include "support/fake_set_up.h"
#include "support/gltf_samples.h"
#include "support/served_app.h"
#include "tree.h"

namespace tarnel::app::views::join {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::shell_quote;
using views_testing::FakeHost;
namespace ev = events;

// A join stopped halfway: what its dialog shows while the copy runs.
ui::DialogFrame join_while(FakeHost& host, std::optional<context::Progress> report) {
  ui::DialogFrame during;
  std::shared_ptr<JoinGame> view;
  JoinCalls calls;
  calls.followed = [&](const fs::path&, std::string_view, work::Follow follow) -> work::Or<work::Joined> {
    follow(report);
    host.jobs.run_posted();
    during = view->frame();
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
  view = PlayGame::make(host, "owls/tower", "beta", [&](std::string_view, std::string_view, Tell tell) {
    for (auto& message : told) tell(message);
    host.jobs.run_posted();
    during = view->frame();
    return work::Or<server::Played>(server::Played{});
  });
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
    account.teams.push_back({"owls", "owner"});
    return account;
  };
  auto view = MoveGame::make(host, std::make_shared<views_testing::FakeSetUp>(), "https://tolva.example.com",
                             "/games/castle", &server::move_onto, calls);
  host.jobs.settle();
  return view->frame();
}

struct Shot {
  const char* name;
  std::function<ui::DialogFrame(FakeHost&)> frame;
};

const Shot kShots[] = {
    {"join", join_empty},
    {"join-copying",
     [](FakeHost& host) {
       return join_while(host, context::Progress{.total = 4 * 1024 * 1024, .files_done = 1, .files_total = 3,
                                                 .bytes_done = 1024 * 1024});
     }},
    {"join-failed", join_failed},
    {"move", move_signed_in},
    {"play", play_idle},
    {"play-updating",
     [](FakeHost& host) {
       return play_at(host, {told::Said{"Looking for build 7 on beta…"},
                             told::Progress{context::Progress{.total = 8 * 1024 * 1024, .files_done = 2,
                                                              .files_total = 9, .bytes_done = 6 * 1024 * 1024}}});
     }},
    {"play-running",
     [](FakeHost& host) {
       return play_at(host, {told::Said{"✓ Build 7 is up to date."}, told::Running{}});
     }},
};

// Named in the test's output by its name, not its bytes.
void PrintTo(const Shot& shot, std::ostream* out) { *out << shot.name; }

class JoinGoldens : public ::testing::TestWithParam<Shot> {
 protected:
  void SetUp() override {
    if (const auto missing = served::missing_browser_tools(node_tools_)) {
      if (std::getenv("CI")) FAIL() << *missing;
      GTEST_SKIP() << *missing;
    }
    fonts_ = served::chosen_fonts(shots_);
    if (!fonts_) GTEST_SKIP() << "DejaVu Sans is missing";
    ::setenv("FONTCONFIG_FILE", fonts_->c_str(), 1);
  }

  fs::path write_page(const Shot& shot) {
    FakeHost host;
    ui::DialogLayer layer;
    const ui::DialogFrame frame = shot.frame(host);
    layer.open([frame] { return frame; });
    ui::Element root = ui::column("companion", {ui::text("under", "The window beneath")}).cls("companion");
    root.child(*layer.render());
    const std::string patches = ui::to_json(ui::diff(nullptr, root)).to_string();
    const std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>" + look::style_sheet() +
        "</style></head><body><div id=\"mount\"></div><script>window.webkit = {messageHandlers: {tarnel: "
        "{postMessage() {}}}};</script><script>" +
        page::page_script() + "</script><script>window.tarnel.apply(" + Json::str(patches).to_string() +
        ");</script></body></html>";
    const fs::path path = shots_ / (std::string(shot.name) + ".html");
    shots_.write(path.filename(), html);
    return path;
  }

  std::optional<fs::path> node_tools_;
  std::optional<fs::path> fonts_;
  tarnel::testing::ScratchFolder shots_;
};

TEST_P(JoinGoldens, EachStateAtTheDialogsWidth) {
  constexpr int kWidth = 900, kHeight = 700;
  const Shot& shot = GetParam();
  const fs::path html = write_page(shot);
  const std::string name = std::string("dialog-") + shot.name + ".png";
  const std::string line = "HOME=" + shell_quote(shots_.path().string()) + " FONTCONFIG_FILE=" +
                           shell_quote(fonts_->string()) + " NODE_PATH=" +
                           shell_quote((*node_tools_ / "node_modules").string()) + " node " +
                           shell_quote((tarnel::testing::source_dir() / "app/tests/support/shoot_page.js").string()) +
                           " " + shell_quote(html.string()) + " " + shell_quote((shots_ / name).string()) + " " +
                           std::to_string(kWidth) + " " + std::to_string(kHeight) + " 2>>" +
                           shell_quote((shots_ / "node.log").string());
  auto looks = Json::parse(served::run_shell(line));
  ASSERT_TRUE(looks && looks->if_object()) << platform::read_file(shots_ / "node.log").value_or("");
  const Json* errors = looks->get("errors");
  EXPECT_TRUE(errors && errors->if_array() && errors->if_array()->empty()) << looks->to_string();
  const Json* rect = looks->get("dialog");
  ASSERT_TRUE(rect && rect->if_array() && rect->if_array()->size() == 4) << looks->to_string();
  EXPECT_EQ(rect->if_array()->at(2).as_i64().value_or(0), 440) << "the dialog's width on screen";

  const fs::path goldens = tarnel::testing::source_dir() / "app/tests/views/join/goldens";
  if (std::getenv("TARNEL_UPDATE_GOLDENS")) {
    fs::create_directories(goldens);
    fs::copy_file(shots_ / name, goldens / name, fs::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(fs::exists(goldens / name)) << "no golden " << name << "; write them with TARNEL_UPDATE_GOLDENS=1";
  const long differ = served::differing_pixels(shots_ / name, goldens / name);
  EXPECT_GE(differ, 0) << name << ": not comparable";
  EXPECT_LE(differ, kWidth * kHeight / 500) << name << ": " << differ << " pixels differ; screenshot in " << shots_ / name;
}

INSTANTIATE_TEST_SUITE_P(Views, JoinGoldens, ::testing::ValuesIn(kShots), [](const auto& info) {
  std::string name = info.param.name;
  std::erase(name, '-');
  return name;
});

}  // namespace
}  // namespace tarnel::app::views::join
