// Each dialog at its width, drawn by the page's own script and style
// sheet in headless chromium, against its golden screenshot.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R DialogGoldens
#include <gtest/gtest.h>

#include <functional>

#include "app/compare/compare.h"
#include "app/dialogs/frames.h"
#include "app/dialogs/leaving.h"
#include "app/dialogs/look_over.h"
#include "app/dialogs/releases.h"
#include "app/dialogs/ship.h"
#include "app/ui/dialog.h"
#include "json/json.h"
#include "support/built_paths.h"
#include "support/goldens.h"

namespace tarnel::app::dialogs {
namespace {

// The name goes into the picture's file name as it is, and into the test's name without its
// dashes. The page is shot at the window's full size, but the opener is handed only the width.
struct Shot {
  const char* name;
  int window_width;
  int window_height;
  // Opens the dialog over an empty window.
  std::function<void(ui::DialogLayer&, int window_width)> open;
  int width;  // the dialog's width on screen
};

// The title and width are fixed when the builder is made, while the body is called again on every
// run of the builder. A body must therefore be able to draw itself more than once.
ui::DialogBuilder frame_of(std::string title, int width, std::function<ui::Element()> body) {
  return [title = std::move(title), width, body = std::move(body)] {
    ui::DialogFrame frame;
    frame.title = title;
    frame.width = width;
    frame.body = body();
    return frame;
  };
}

// The lines are static, so they outlive the call that returns an element drawn from them. Both
// look-over shots share them, and each call shows the same diff again.
ui::Element look_over_with_lines(int window_height) {
  static compare::Lines lines;
  lines.diffs_shown({{"scripts/gate.gd",
                      "@@ -1,4 +1,5 @@\n extends Node\n-var speed = 3\n+var speed = 5\n+var open = false\n func _ready():\n"
                      " \tpass\n"}});
  LookOverFacts facts;
  facts.agent = "Quill";
  facts.compared = Compared::Finished;
  // These counts are set by hand and have to agree with the diff above: two lines start with a
  // plus and one with a minus.
  facts.added = 2;
  facts.removed = 1;
  facts.lines = lines.draw("look-over-diff", false);
  facts.files = {"scripts/gate.gd"};
  facts.window_height = window_height;
  return *draw_look_over(std::move(facts));
}

// The widths are written out, not computed, so a change in the sizing shows up here. Narrow
// windows leave 32 pixels: 700 − 32 = 668 for the wide ship dialog and 600 − 32 = 568 for the
// comparison. At 1200 the wide dialog stops at 760.
const Shot kShots[] = {
    {"ship", 900, 700,
     [](ui::DialogLayer& layer, int w) {
       layer.open(frame_of(title_of(Dialog::Ship), width_of(Dialog::Ship, {.window_width = w}), [] {
         return ship_question({.ship_message = "A gate for the castle", .placeholder = "What does this add or fix?",
                               .release_setting = true});
       }));
     },
     440},
    {"ship-release", 900, 700,
     [](ui::DialogLayer& layer, int w) {
       layer.open(frame_of(title_of(Dialog::Ship), width_of(Dialog::Ship, {.window_width = w}), [] {
         return ship_question({.ship_message = "A gate", .channel = "beta", .release_too = true, .release_setting = true});
       }));
     },
     440},
    {"ship-look-over-700", 700, 900,
     [](ui::DialogLayer& layer, int w) {
       layer.open(frame_of(title_of(Dialog::Ship), width_of(Dialog::Ship, {.window_width = w, .wide = true}), [] {
         // The 900 repeats this row's window height, because the opener is not told it. Change
         // both together.
         return ship_question({.ship_message = "A gate", .look_over = look_over_with_lines(900), .may_ship = false});
       }));
     },
     668},
    {"ship-look-over-1200", 1200, 900,
     [](ui::DialogLayer& layer, int w) {
       layer.open(frame_of(title_of(Dialog::Ship), width_of(Dialog::Ship, {.window_width = w, .wide = true}), [] {
         return ship_question({.ship_message = "A gate", .look_over = look_over_with_lines(900), .may_ship = false});
       }));
     },
     760},
    {"release", 900, 700,
     [](ui::DialogLayer& layer, int w) {
       layer.open(frame_of(title_of(Dialog::Release), width_of(Dialog::Release, {.window_width = w}), [] {
         return release_question(std::vector<std::string>{"web", "windows", "macos"}, "");
       }));
     },
     440},
    {"mirror", 900, 700,
     [](ui::DialogLayer& layer, int w) {
       layer.open(frame_of(title_of(Dialog::Mirror), width_of(Dialog::Mirror, {.window_width = w}),
                           [] { return mirror_question("https://git.example.com/owls/castle.git", true); }));
     },
     440},
    {"leaving", 900, 700, [](ui::DialogLayer& layer, int) { layer.open([] { return leave_question("saving"); }); }, 360},
    {"confirm", 900, 700,
     [](ui::DialogLayer& layer, int) {
       // No width is handed over here, so the 400 this row expects is the alert's own.
       const Confirm back = back_out_question();
       layer.alert({.title = back.title, .description = back.about, .ok_label = back.ok, .cancel_label = "Cancel"});
     },
     400},
    {"compare-600", 600, 700,
     [](ui::DialogLayer& layer, int w) {
       // Being static lets the body below use the lines without capturing them, and keeps them
       // alive after this opener has returned.
       static compare::Lines lines;
       lines.diffs_shown({{"levels/town.json", "@@ -1,3 +1,3 @@\n {\n-  \"gates\": 1\n+  \"gates\": 2\n }\n"}});
       layer.open(frame_of("town.json", width_of(Dialog::FileHistory, {.window_width = w}),
                           [] { return ui::box("compare-box", {lines.draw("compare-lines", false)}).attr("height", "200"); }));
     },
     568},
};

class DialogGoldens : public ::testing::TestWithParam<Shot> {
 protected:
  // The font variable has to be set before the test body draws anything, as a later change would
  // miss the one time the fonts are settled.
  void SetUp() override {
    TARNEL_REQUIRE_BROWSER(browser_);
    // The style sheet settles its fonts once, through fontconfig.
    ::setenv("FONTCONFIG_FILE", browser_.fonts().c_str(), 1);
  }

  goldens::Browser browser_;
};

TEST_P(DialogGoldens, EachDialogAtItsWidth) {
  const Shot& shot = GetParam();
  ui::DialogLayer layer;
  shot.open(layer, shot.window_width);
  const std::string name = std::string("dialog-") + shot.name + ".png";
  const auto looks = browser_.shoot_page(goldens::over_the_window(layer), name, shot.window_width, shot.window_height);
  ASSERT_TRUE(looks);
  // A fatal failure inside a helper leaves only the helper. The macro ends the test as well, so a
  // dialog of the wrong width is reported as that and its picture is not compared.
  ASSERT_NO_FATAL_FAILURE(goldens::expect_dialog_width(*looks, shot.width));
  browser_.matches_golden(name, tarnel::testing::source_dir() / "app/tests/dialogs/goldens",
                          goldens::tolerance(shot.window_width, shot.window_height));
}

// GoogleTest does not take dashes in a parameter's name, so "ship-look-over-700" runs as
// "shiplookover700". Two rows may not differ in their dashes alone, since test names must be
// unique.
INSTANTIATE_TEST_SUITE_P(Kit, DialogGoldens, ::testing::ValuesIn(kShots), [](const auto& info) {
  std::string name = info.param.name;
  std::erase(name, '-');
  return name;
});

}  // namespace
}  // namespace tarnel::app::dialogs
