// The window's frame in headless chromium, driven by element id on a real
// game: the title bar on both sides of the width where the name shows, the
// games menu, a work started and saved from the keyboard with its said
// lines, and a file's menu on a right-click. Screenshots are compared with
// goldens, with a tolerance.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R FrameInChromium
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/built_paths.h"
#include "support/game_team.h"
#include "support/goldens.h"

namespace tarnel::app {
namespace {

namespace fs = std::filesystem;
using goldens::pair;
using goldens::step;

class FrameInChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_BROWSER(browser_);
    team_.at_time(946684800);
    ada_ = team_.clone("ada", "Ada Lovelace");
  }

  // Runs the steps in one page at one width; what they read.
  std::vector<Json> drive(const served::Served& app, int width, const Json& steps) {
    return browser_.drive(app, width, 700, steps);
  }

  // The shot against its golden, one pixel in 500 allowed to differ.
  void matches_golden(const std::string& name) {
    const auto [w, h] = goldens::picture_size(browser_.shot(name));
    browser_.matches_golden(name, tarnel::testing::source_dir() / "app/tests/serve/goldens",
                            std::max(20L, goldens::tolerance(w, h)));
  }

  static bool truth(const Json& value, bool otherwise) { return value.if_bool() ? *value.if_bool() : otherwise; }

  tarnel::testing::GameTeam team_;
  fs::path ada_;
  goldens::Browser browser_;
};

TEST_F(FrameInChromium, TheNameShowsFrom460PixelsAndTheMenuOpensUnderTheGame) {
  served::Served app({ada_.string()}, {{"FONTCONFIG_FILE", browser_.fonts().string()}});
  ASSERT_FALSE(app.address().empty()) << app.log();
  for (const int width : {459, 460, 900}) {
    const std::string shot = "title-bar-" + std::to_string(width) + ".png";
    // The first frame is drawn at the width the app last heard, the last
    // page's; the page tells its own width only after that frame. So wait
    // for the name where it must come, and let the frames settle where it
    // must not, before reading whether it shows.
    Json steps = Json::array({step("wait", Json::str("footer-state")), step("wait", Json::str("me-avatar"))});
    if (width >= 460) steps.if_array()->push_back(step("wait", Json::str("me-name")));
    for (Json next : {step("settle", Json(true)), step("shown", Json::str("me-name")),
                      step("shown", Json::str("games-menu")), step("shot", pair(shot, "title-bar"))}) {
      steps.if_array()->push_back(std::move(next));
    }
    if (width == 900) {
      // The menu opens under the game's name; its folder line changes
      // from run to run.
      steps.if_array()->push_back(step("click", Json::str("games")));
      steps.if_array()->push_back(step("shown", Json::str("games-menu")));
      steps.if_array()->push_back(step("read", pair("new-game", "disabled")));
      steps.if_array()->push_back(step("hide", Json::str("game-0-below")));
      steps.if_array()->push_back(step("shot", Json::array({Json::str("games-menu.png"), Json()})));
      // A click elsewhere closes it.
      steps.if_array()->push_back(step("click", Json::str("version")));
      steps.if_array()->push_back(step("shown", Json::str("games-menu")));
    }
    const auto reads = drive(app, width, steps);
    ASSERT_GE(reads.size(), 2u) << width;
    EXPECT_EQ(truth(reads[0], true), width >= 460) << width << ": the name beside the avatar";
    EXPECT_FALSE(truth(reads[1], true)) << "the menu is closed until asked";
    matches_golden(shot);
    if (width == 900) {
      ASSERT_EQ(reads.size(), 5u);
      EXPECT_TRUE(truth(reads[2], false)) << "the button opened its menu";
      EXPECT_TRUE(reads[3].is_null()) << "nothing runs: New game is enabled";
      EXPECT_FALSE(truth(reads[4], true)) << "a click elsewhere closed it";
      matches_golden("games-menu.png");
    }
  }
}

TEST_F(FrameInChromium, AWorkStartedAndSavedFromTheKeyboardSaysWhatHappened) {
  served::Served app({ada_.string()}, {{"FONTCONFIG_FILE", browser_.fonts().string()}});
  ASSERT_FALSE(app.address().empty()) << app.log();
  team_.write(ada_, "door.txt", "A door.\n");
  const auto reads = drive(
      app, 900,
      Json::array({step("wait", Json::str("footer-state")), step("type", pair("name", "Walls")), step("key", Json::str("Enter")),
                   step("text", Json::str("Working on")), step("wait", Json::str("file-mine-door.txt")),
                   step("read", pair("save-tip", "title")), step("type", pair("message", "A door")),
                   step("key", Json::str("Enter")),
                   // The start's lines are up already: wait for the save's own.
                   step("text", Json::str("Backed up to the shared repository.")), step("gone", Json::str("doing")),
                   step("shot", pair("said-lines.png", "said-lines")),
                   // The file's own menu, on a right-click.
                   step("right", Json::str("file-mine-door.txt")), step("shown", Json::str("file-menu-file-mine-door.txt")),
                   step("key", Json::str("Escape")), step("shown", Json::str("file-menu-file-mine-door.txt"))}));
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].as_str().value_or(""), "Save (Ctrl+S)") << "the tooltip names its keystroke";
  EXPECT_TRUE(truth(reads[1], false)) << "a right-click opened the file's menu";
  EXPECT_FALSE(truth(reads[2], true)) << "Escape closed it";
  EXPECT_EQ(team_.sh(ada_, "git log -1 --format=%s"), "A door\n");
  matches_golden("said-lines.png");
}

}  // namespace
}  // namespace tarnel::app
