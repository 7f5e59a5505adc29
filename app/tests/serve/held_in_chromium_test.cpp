// The held files on a real git game in headless chromium, driven by
// element id: a file of the work held from its own menu shows in the held
// files with its let-go button, and that button lets it go on the remote.
//
// To write the golden again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R HeldInChromium
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/built_paths.h"
#include "support/game_team.h"
#include "support/goldens.h"

namespace tarnel::app {
namespace {

using goldens::pair;
using goldens::step;

// Ada's clone of a game holding one file, and a browser to drive it.
class HeldInChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_BROWSER(browser);
    team.at_time(946684800);
    ada = team.clone("ada", "Ada Lovelace");
    team.write(ada, "readme.txt", "Ada's walls.\n");
  }

  goldens::Browser browser;
  tarnel::testing::GameTeam team;
  std::filesystem::path ada;
};

TEST_F(HeldInChromium, AFileHeldFromItsMenuIsLetGoFromTheHeldFiles) {
  served::Served app({ada.string()}, {{"FONTCONFIG_FILE", browser.fonts().string()}});
  ASSERT_FALSE(app.address().empty()) << app.log();

  const auto reads = browser.drive(
      app, 900, 700,
      Json::array({step("wait", Json::str("footer-state")), step("type", pair("name", "Walls")),
                   step("key", Json::str("Enter")), step("wait", Json::str("file-mine-readme.txt")),
                   step("gone", Json::str("doing")), step("read", pair("hold", "disabled")),
                   step("right", Json::str("file-mine-readme.txt")),
                   step("click", Json::str("hold-it-file-mine-readme.txt")), step("wait", Json::str("let-go-0")),
                   step("gone", Json::str("doing")), step("hide", Json::str("held-since-0")),
                   step("shot", pair("held-one.png", "held")), step("click", Json::str("let-go-0")),
                   step("wait", Json::str("held-empty"))}));
  ASSERT_EQ(reads.size(), 1u) << browser.node_log();
  EXPECT_TRUE(reads[0].is_null()) << "a piece of work in progress: files can be held";
  EXPECT_EQ(team.sh(ada, "git ls-remote origin 'refs/tarnel/locks/*'"), "") << "let go on the remote too";
  const auto [w, h] = goldens::picture_size(browser.shot("held-one.png"));
  browser.matches_golden("held-one.png", tarnel::testing::source_dir() / "app/tests/serve/goldens",
                         std::max(20L, goldens::tolerance(w, h)));
}

// The hold button asks the file chooser, which the served window answers
// from the test's list; the chosen file is held on the remote.
TEST_F(HeldInChromium, AFileChosenWithTheHoldButtonIsHeldOnTheRemote) {
  served::Served app({ada.string()}, {{"FONTCONFIG_FILE", browser.fonts().string()},
                                      {"TARNEL_APP_PICK_FILES", (ada / "readme.txt").string() + "\n"}});
  ASSERT_FALSE(app.address().empty()) << app.log();

  const auto reads = browser.drive(
      app, 900, 700,
      Json::array({step("wait", Json::str("footer-state")), step("type", pair("name", "Walls")),
                   step("key", Json::str("Enter")), step("wait", Json::str("file-mine-readme.txt")),
                   step("gone", Json::str("doing")), step("click", Json::str("hold")),
                   step("wait", Json::str("let-go-0")), step("gone", Json::str("doing"))}));
  EXPECT_TRUE(reads.empty()) << browser.node_log();
  EXPECT_NE(team.sh(ada, "git ls-remote origin 'refs/tarnel/locks/*'"), "") << "held on the remote";
  const Json seams = goldens::seams(app);
  ASSERT_TRUE(seams.get("asked")) << app.log();
  EXPECT_EQ(seams.get("asked")->to_string(), "[\"Hold\"]");
}

}  // namespace
}  // namespace tarnel::app
