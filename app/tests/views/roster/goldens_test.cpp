// The hold-scene dialog at 540 px and the team dialog at 520 px, drawn by
// the page's own script and style sheet in headless chromium, against
// their golden screenshots. The team is the loopback server's.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R HoldTeamGoldens
#include <gtest/gtest.h>

#include <functional>

#include "app/ui/dialog.h"
#include "app/views/hold/hold_scene.h"
#include "app/views/roster/roster.h"
#include "json/json.h"
#include "support/built_paths.h"
#include "support/events.h"
#include "support/fake_host.h"
#include "support/goldens.h"
#include "support/tolva_home.h"
#include "tolva_client/keys.h"

namespace tarnel::app::views {
namespace {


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
    TARNEL_REQUIRE_BROWSER(browser_);
    ::setenv("FONTCONFIG_FILE", browser_.fonts().c_str(), 1);
  }

  // The dialog over the window, as the page shows it, against its golden.
  void shoot(const std::string& name, DialogView& view, int width) {
    ui::DialogLayer layer;
    layer.open([&view] { return view.frame(); });
    const std::string png = "dialog-" + name + ".png";
    constexpr int kWindowWidth = 900, kWindowHeight = 800;
    const auto looks = browser_.shoot_page(goldens::over_the_window(layer), png, kWindowWidth, kWindowHeight);
    ASSERT_TRUE(looks);
    ASSERT_NO_FATAL_FAILURE(goldens::expect_dialog_width(*looks, width));
    browser_.matches_golden(png, tarnel::testing::source_dir() / "app/tests/views/roster/goldens",
                            goldens::tolerance(kWindowWidth, kWindowHeight));
  }

  goldens::Browser browser_;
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
  views_testing::TolvaHome on;
  auto& server = on.tolva;
  if (!server.listening()) GTEST_SKIP() << "the test server did not start";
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
