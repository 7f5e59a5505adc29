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
#include "app/look/look.h"
#include "app/page/page.h"
#include "app/ui/dialog.h"
#include "app/ui/diff.h"
#include "json/json.h"
#include "support/built_paths.h"
#include "support/gltf_samples.h"
#include "support/served_app.h"

namespace tarnel::app::dialogs {
namespace {

namespace fs = std::filesystem;
using served::installed;
using tarnel::testing::shell_quote;

struct Shot {
  const char* name;
  int window_width;
  int window_height;
  // Opens the dialog over an empty window.
  std::function<void(ui::DialogLayer&, int window_width)> open;
  int width;  // the dialog's width on screen
};

ui::DialogBuilder frame_of(std::string title, int width, std::function<ui::Element()> body) {
  return [title = std::move(title), width, body = std::move(body)] {
    ui::DialogFrame frame;
    frame.title = title;
    frame.width = width;
    frame.body = body();
    return frame;
  };
}

ui::Element look_over_with_lines(int window_height) {
  static compare::Lines lines;
  lines.diffs_shown({{"scripts/gate.gd",
                      "@@ -1,4 +1,5 @@\n extends Node\n-var speed = 3\n+var speed = 5\n+var open = false\n func _ready():\n"
                      " \tpass\n"}});
  LookOverFacts facts;
  facts.agent = "Quill";
  facts.compared = Compared::Finished;
  facts.added = 2;
  facts.removed = 1;
  facts.lines = lines.draw("look-over-diff", false);
  facts.files = {"scripts/gate.gd"};
  facts.window_height = window_height;
  return *draw_look_over(std::move(facts));
}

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
       const Confirm back = back_out_question();
       layer.alert({.title = back.title, .description = back.about, .ok_label = back.ok, .cancel_label = "Cancel"});
     },
     400},
    {"compare-600", 600, 700,
     [](ui::DialogLayer& layer, int w) {
       static compare::Lines lines;
       lines.diffs_shown({{"levels/town.json", "@@ -1,3 +1,3 @@\n {\n-  \"gates\": 1\n+  \"gates\": 2\n }\n"}});
       layer.open(frame_of("town.json", width_of(Dialog::FileHistory, {.window_width = w}),
                           [] { return ui::box("compare-box", {lines.draw("compare-lines", false)}).attr("height", "200"); }));
     },
     568},
};

class DialogGoldens : public ::testing::TestWithParam<Shot> {
 protected:
  void SetUp() override {
    if (const auto missing = served::missing_browser_tools(node_tools_)) {
      if (std::getenv("CI")) FAIL() << *missing;
      GTEST_SKIP() << *missing;
    }
    fonts_ = served::chosen_fonts(shots_);
    if (!fonts_) GTEST_SKIP() << "DejaVu Sans is missing";
    // The style sheet settles its fonts once, through fontconfig.
    ::setenv("FONTCONFIG_FILE", fonts_->c_str(), 1);
  }

  // The page as the window shows it, with the layer's tree applied by the
  // page's own script.
  fs::path write_page(const Shot& shot) {
    ui::DialogLayer layer;
    shot.open(layer, shot.window_width);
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

TEST_P(DialogGoldens, EachDialogAtItsWidth) {
  const Shot& shot = GetParam();
  const fs::path html = write_page(shot);
  const std::string name = std::string("dialog-") + shot.name + ".png";
  const std::string line = "HOME=" + shell_quote(shots_.path().string()) + " FONTCONFIG_FILE=" +
                           shell_quote(fonts_->string()) + " NODE_PATH=" +
                           shell_quote((*node_tools_ / "node_modules").string()) + " node " +
                           shell_quote((tarnel::testing::source_dir() / "app/tests/support/shoot_page.js").string()) + " " +
                           shell_quote(html.string()) + " " + shell_quote((shots_ / name).string()) + " " +
                           std::to_string(shot.window_width) + " " + std::to_string(shot.window_height) + " 2>>" +
                           shell_quote((shots_ / "node.log").string());
  auto looks = Json::parse(served::run_shell(line));
  ASSERT_TRUE(looks && looks->if_object()) << platform::read_file(shots_ / "node.log").value_or("");
  const Json* errors = looks->get("errors");
  EXPECT_TRUE(errors && errors->if_array() && errors->if_array()->empty()) << looks->to_string();
  const Json* rect = looks->get("dialog");
  ASSERT_TRUE(rect && rect->if_array() && rect->if_array()->size() == 4) << looks->to_string();
  EXPECT_EQ(rect->if_array()->at(2).as_i64().value_or(0), shot.width) << "the dialog's width on screen";

  const fs::path goldens = tarnel::testing::source_dir() / "app/tests/dialogs/goldens";
  if (std::getenv("TARNEL_UPDATE_GOLDENS")) {
    fs::create_directories(goldens);
    fs::copy_file(shots_ / name, goldens / name, fs::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(fs::exists(goldens / name)) << "no golden " << name << "; write them with TARNEL_UPDATE_GOLDENS=1";
  const long differ = served::differing_pixels(shots_ / name, goldens / name);
  EXPECT_GE(differ, 0) << name << ": not comparable";
  EXPECT_LE(differ, shot.window_width * shot.window_height / 500)
      << name << ": " << differ << " pixels differ; screenshot in " << shots_ / name;
}

INSTANTIATE_TEST_SUITE_P(Kit, DialogGoldens, ::testing::ValuesIn(kShots), [](const auto& info) {
  std::string name = info.param.name;
  std::erase(name, '-');
  return name;
});

}  // namespace
}  // namespace tarnel::app::dialogs
