// The hold-scene dialog at 540 px and the team dialog at 520 px, drawn by
// the page's own script and style sheet in headless chromium, against
// their golden screenshots. The team is the loopback server's.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R HoldTeamGoldens
#include <gtest/gtest.h>

#include <functional>

#include "app/look/look.h"
#include "app/page/page.h"
#include "app/ui/dialog.h"
#include "app/ui/diff.h"
#include "app/views/hold/hold_scene.h"
#include "app/views/roster/roster.h"
#include "json/json.h"
#include "support/built_paths.h"
#include "support/events.h"
#include "support/fake_host.h"
#include "support/scoped_env.h"
#include "support/served_app.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"

namespace tarnel::app::views {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::shell_quote;

constexpr std::string_view kCastle =
    "[gd_scene format=3]\n\n"
    "[node name=\"Castle\" type=\"Node2D\"]\n\n"
    "[node name=\"Gate\" type=\"Sprite2D\" parent=\".\"]\n"
    "position = Vector2(1, 2)\nscale = Vector2(2, 2)\nvisible = false\n\n"
    "[node name=\"Knob\" type=\"Sprite2D\" parent=\"Gate\"]\n"
    "scale = Vector2(1, 1)\n\n"
    "[node name=\"Tower\" type=\"Camera2D\" parent=\".\"]\n"
    "zoom = Vector2(2, 2)\n";

class HoldTeamGoldens : public ::testing::Test {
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

  // The dialog over the window, as the page shows it, against its golden.
  void shoot(const std::string& name, DialogView& view, int width) {
    ui::DialogLayer layer;
    layer.open([&view] { return view.frame(); });
    ui::Element root = ui::column("companion", {ui::text("under", "The window beneath")}).cls("companion");
    root.child(*layer.render());
    const std::string patches = ui::to_json(ui::diff(nullptr, root)).to_string();
    const std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>" + look::style_sheet() +
        "</style></head><body><div id=\"mount\"></div><script>window.webkit = {messageHandlers: {tarnel: "
        "{postMessage() {}}}};</script><script>" +
        page::page_script() + "</script><script>window.tarnel.apply(" + Json::str(patches).to_string() +
        ");</script></body></html>";
    const fs::path page = shots_ / (name + ".html");
    shots_.write(page.filename(), html);
    const std::string png = "dialog-" + name + ".png";
    constexpr int kWindowWidth = 900, kWindowHeight = 800;
    const std::string line = "HOME=" + shell_quote(shots_.path().string()) + " FONTCONFIG_FILE=" +
                             shell_quote(fonts_->string()) + " NODE_PATH=" +
                             shell_quote((*node_tools_ / "node_modules").string()) + " node " +
                             shell_quote((tarnel::testing::source_dir() / "app/tests/support/shoot_page.js").string()) +
                             " " + shell_quote(page.string()) + " " + shell_quote((shots_ / png).string()) + " " +
                             std::to_string(kWindowWidth) + " " + std::to_string(kWindowHeight) + " 2>>" +
                             shell_quote((shots_ / "node.log").string());
    auto looks = Json::parse(served::run_shell(line));
    ASSERT_TRUE(looks && looks->if_object()) << platform::read_file(shots_ / "node.log").value_or("");
    const Json* errors = looks->get("errors");
    EXPECT_TRUE(errors && errors->if_array() && errors->if_array()->empty()) << looks->to_string();
    const Json* rect = looks->get("dialog");
    ASSERT_TRUE(rect && rect->if_array() && rect->if_array()->size() == 4) << looks->to_string();
    EXPECT_EQ(rect->if_array()->at(2).as_i64().value_or(0), width) << "the dialog's width on screen";

    const fs::path goldens = tarnel::testing::source_dir() / "app/tests/views/roster/goldens";
    if (std::getenv("TARNEL_UPDATE_GOLDENS")) {
      fs::create_directories(goldens);
      fs::copy_file(shots_ / png, goldens / png, fs::copy_options::overwrite_existing);
      return;
    }
    ASSERT_TRUE(fs::exists(goldens / png)) << "no golden " << png << "; write them with TARNEL_UPDATE_GOLDENS=1";
    const long differ = served::differing_pixels(shots_ / png, goldens / png);
    EXPECT_GE(differ, 0) << png << ": not comparable";
    EXPECT_LE(differ, kWindowWidth * kWindowHeight / 500)
        << png << ": " << differ << " pixels differ; screenshot in " << shots_ / png;
  }

  std::optional<fs::path> node_tools_;
  std::optional<fs::path> fonts_;
  tarnel::testing::ScratchFolder shots_;
  views_testing::FakeHost host_;
};

TEST_F(HoldTeamGoldens, TheHoldDialogWithAChosenObjectAndATeammatesHold) {
  tarnel::testing::ScratchFolder game;
  game.write("levels/castle.tscn", kCastle);
  verbs::locks::Lock tower;
  tower.target = "levels/castle.tscn#Castle/Tower";
  tower.work = "ben/tower";
  tower.owner = "Ben";
  auto view = hold::HoldScene::make(host_, {.folder = game.path(), .file = "levels/castle.tscn", .locks = {tower},
                                            .work_name = "ana/gate"});
  host_.jobs.settle();
  view->handle(events::click("hold-prop-1-0"));
  view->handle(events::click("hold-prop-1-2"));
  shoot("hold-scene", *view, 540);
}

TEST_F(HoldTeamGoldens, TheTeamDialogOfAnOwnerAskingBeforeATakeOut) {
  testing::tolva_server::TolvaServer server;
  if (!server.listening()) GTEST_SKIP() << "the test server did not start";
  tarnel::testing::ScratchFolder home;
  tarnel::testing::ScopedEnv env;
  env.set("TARNEL_HOME", home.path().string());
  env.unset("TARNEL_TOLVA_LINK");
  const std::string session = server.add_person({"ana", "Ana Ortiz", "ana@example.com"});
  server.add_person({"ben", "Ben Hale", "ben@example.com"});
  server.add_person({"di", "Di", ""});
  server.make_game("owls", "castle", "ana");
  server.set_member("owls", "ben", "maker");
  server.add_guest("owls", "castle", "di", "player");
  ASSERT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) {
    keys.id = "ana";
    keys.set_session_at(server.base(), session);
  }));
  const auto game = *tolva_client::Address::parse(server.link("owls", "castle"));
  // An invitation made before: its link, which differs at every run, is
  // never listed, only its row.
  ASSERT_TRUE(work::invite(game, "player"));
  auto view = roster::Roster::make(host_, game);
  host_.jobs.settle();
  view->handle(events::click("member-out-1"));
  shoot("team", *view, 520);
}

}  // namespace
}  // namespace tarnel::app::views
