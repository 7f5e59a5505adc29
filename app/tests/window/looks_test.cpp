// The real WebKitGTK window as people see it under Xvfb: its controls in
// the theme's colours, light and dark, sampled on screenshots against the
// same table the served page in chromium is checked with; and names drawn
// in their own order.
#include <gtest/gtest.h>

#include <thread>

#include "json/json.h"
#include "platform/file_io.h"
#include "support/control_colours.h"
#include "support/drawn_names.h"
#include "support/game_team.h"
#include "support/real_window.h"
#include "support/scratch_folder.h"
#include "support/served_app.h"

namespace tarnel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using real_window::wait_until;

struct Size {
  int width, height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};
// The smallest the window may be, the narrowest with two columns, and a
// laptop's screen.
constexpr Size kSizes[] = {{380, 480}, {900, 700}, {1280, 800}};

class RealWindowLooks : public real_window::WindowSuite {
 protected:
  void SetUp() override {
    WindowSuite::SetUp();
    if (!window_ready()) return;
    TARNEL_REQUIRE_TOOL("git");
    if (!served::installed("import")) GTEST_SKIP() << "ImageMagick is not installed";
  }

  // Fewer pixels than this changing is a caret's blink, not a new drawing.
  static constexpr long kStill = 40;

  // Screenshots of the window into `path` until two in a row are the same
  // but for a caret's blink; false when none could be taken.
  bool settled(const fs::path& path) {
    const fs::path before = path.parent_path() / (path.stem().string() + "-before.png");
    for (int i = 0; i < 20; ++i) {
      if (!app.screenshot(before)) return false;
      std::this_thread::sleep_for(300ms);
      if (!app.screenshot(path)) return false;
      const long differ = served::differing_pixels(before, path);
      if (differ >= 0 && differ < kStill) break;
    }
    return true;
  }

  // The window as it stands once its frames have settled: a caret's blink
  // is all that may still change.
  std::optional<control_colours::Picture> shot(const std::string& name,
                                               const std::string& hovered) {
    const auto rect = hovered.empty() ? std::nullopt : app.rect(hovered);
    // Off first: a page laid out again under a still pointer may not
    // hear that it is now over something else.
    app.point_at(2, 2);
    const fs::path after = shots / (name + ".png");
    if (rect) {
      const fs::path off = shots / (name + "-off.png");
      if (!settled(off)) return std::nullopt;
      app.point_at(static_cast<int>((*rect)[0] + (*rect)[2] / 2),
                   static_cast<int>((*rect)[1] + (*rect)[3] / 2));
      // On a busy machine the pointer reaches the page late: a window
      // still the same as with the pointer off has not drawn the hover yet.
      for (int i = 0; i < 50; ++i) {
        if (!app.screenshot(after)) return std::nullopt;
        if (served::differing_pixels(off, after) >= kStill) break;
        std::this_thread::sleep_for(200ms);
      }
    }
    if (!settled(after)) return std::nullopt;
    // To look at them: TARNEL_SHOTS_TO=<folder> keeps a copy.
    if (const char* keep = std::getenv("TARNEL_SHOTS_TO")) {
      fs::create_directories(keep);
      fs::copy_file(after, fs::path(keep) / after.filename(), fs::copy_options::overwrite_existing);
    }
    return control_colours::Picture::read(after);
  }

  // The view's controls on a screenshot at each of the sizes a window is
  // met at, the pointer on `hovered` or on nothing: one window resized as
  // a person would, so its layout has to flow again each time.
  void expect_view(const std::string& view, bool dark, const std::string& hovered = {}) {
    for (const auto& size : sizes_) {
      const std::string cell = view + (dark ? "-dark-" : "-light-") + size.name();
      SCOPED_TRACE(cell);
      ASSERT_TRUE(app.resize(size.width, size.height)) << "the page never took the width\n"
                                                       << app.text();
      const auto picture = shot(cell, hovered);
      ASSERT_TRUE(picture) << "no screenshot of " << cell;
      ASSERT_EQ(picture->width(), size.width);
      ASSERT_EQ(picture->height(), size.height);
      control_colours::expect_controls(view, *picture, dark, [&](const std::string& id) {
        auto rect = app.rect(id);
        return rect ? std::optional(
                          control_colours::Rect{(*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3]})
                    : std::nullopt;
      });
      if (view == "work") expect_columns(size);
    }
    if (::testing::Test::HasFailure()) ADD_FAILURE() << "screenshots in " << shots.path();
  }

  // The team list stands beside the work in a wide window and below it in
  // a narrow one.
  void expect_columns(const Size& size) {
    const auto save = app.rect("save"), team_list = app.rect("team");
    ASSERT_TRUE(save && team_list) << app.text();
    if (size.width >= 900) {
      EXPECT_GE((*team_list)[0], (*save)[0] + (*save)[2]) << "the team list is beside the work";
    } else {
      EXPECT_GE((*team_list)[1], (*save)[1] + (*save)[3]) << "the team list is below the work";
    }
  }

  // Opens the window at `first` and looks at each view at that size last,
  // so its buttons are pressed at the size it opened at.
  void open_at(const Size& first) {
    sizes_.clear();
    for (const auto& size : kSizes)
      if (size.width != first.width) sizes_.push_back(size);
    sizes_.push_back(first);
    window_home.write("config/tarnel.game/window", "windowed 0 0 " + std::to_string(first.width) +
                                                       " " + std::to_string(first.height) + "\n");
  }

  // The window at `size` ("900 700") in `theme`, on a game with a level
  // not yet saved, its start form filled in as "Walls".
  void open_start_form(const std::string& size, const std::string& theme) {
    const fs::path solo = team.clone("solo", "Ada");
    team.write(solo, "level.txt", "A level.\n");
    window_home.write("config/tarnel.game/window", "windowed 0 0 " + size + "\n");
    std::string why;
    ASSERT_TRUE(app.launch({solo.string()}, {{"GTK_THEME", theme}}, why)) << why;
    ASSERT_TRUE(app.says("Not working on anything", 60s)) << app.text();
    ASSERT_TRUE(app.fill("name", "Walls")) << app.value("name") << "\n" << app.text();
  }
  // The work "Walls" started from the form.
  void start_walls() {
    ASSERT_TRUE(app.key("Return"));
    ASSERT_TRUE(
        wait_until([&] { return app.shows("save") && app.shows("file-mine-level.txt"); }, 120s))
        << app.text();
  }

  tarnel::testing::GameTeam team;
  std::vector<Size> sizes_;
  tarnel::testing::ScratchFolder window_home;
  tarnel::testing::ScratchFolder shots;
  real_window::App app{*display_, window_home.path()};
};

class ColoursInTheWindow : public RealWindowLooks, public ::testing::WithParamInterface<bool> {
 protected:
  bool dark() const { return GetParam(); }
};

using NamesInTheWindow = RealWindowLooks;
using TooltipsInTheWindow = RealWindowLooks;

// Two starts of the window a mode: one with no game, the welcome; one on
// a game, first at a size of its own, then resized through every size for
// each view: the start form, a work with a file to save, dialogs over it,
// a clash with a teammate's ship, and the set-up panel once the game's
// home is on GitHub.
TEST_P(ColoursInTheWindow, ControlsAreDrawnInTheThemesColours) {
  const std::vector<std::pair<std::string, std::string>> theme = {
      {"GTK_THEME", dark() ? "Adwaita:dark" : "Adwaita"}};
  open_at(dark() ? kSizes[2] : kSizes[1]);
  std::string why;
  ASSERT_TRUE(app.launch({}, theme, why)) << why;
  ASSERT_TRUE(wait_until([&] { return app.shows("join") && app.shows("sign-in"); }, 60s))
      << app.text();
  expect_view("welcome", dark());
  ASSERT_TRUE(app.quit());

  const fs::path solo = team.clone("solo", "Ada"), bea = team.clone("bea", "Bea");
  team.write(solo, "level.txt", "A level.\n");
  open_at(dark() ? kSizes[2] : kSizes[1]);
  ASSERT_TRUE(app.launch({solo.string()}, theme, why)) << why;
  ASSERT_TRUE(app.says("Not working on anything", 60s)) << app.text();
  ASSERT_TRUE(app.fill("name", "Walls")) << app.value("name") << "\n" << app.text();
  expect_view("start", dark());
  EXPECT_EQ(app.focused(), "name") << "the keyboard stays in the name through the new layouts";

  ASSERT_TRUE(app.key("Return"));
  ASSERT_TRUE(
      wait_until([&] { return app.shows("save") && app.shows("file-mine-level.txt"); }, 120s))
      << app.text();
  expect_view("work", dark());
  expect_view("hovered", dark(), "save");

  ASSERT_TRUE(app.click("ship"));
  ASSERT_TRUE(wait_until([&] { return app.shows("ship-it"); }, 60s)) << app.text();
  expect_view("ship", dark());
  ASSERT_TRUE(app.key("Escape"));
  ASSERT_TRUE(wait_until([&] { return !app.shows("ship-it"); }, 30s)) << app.text();

  ASSERT_TRUE(app.key("ctrl+n"));
  ASSERT_TRUE(
      wait_until([&] { return app.shows("make-game") && app.shows("dialog-0-backdrop"); }, 60s))
      << app.text();
  expect_view("dialog", dark());
  ASSERT_TRUE(app.key("Escape"));
  ASSERT_TRUE(wait_until([&] { return !app.shows("make-game"); }, 30s)) << app.text();

  // Bea ships her own level.txt before Ada saves hers: the save takes in
  // what shipped, and clashes.
  team.write(bea, "level.txt", "Bea's level.\n");
  team.sh(bea, "git add -A && git commit -q -m Bea && git push -q origin main");
  ASSERT_TRUE(app.click("save")) << app.text();
  ASSERT_TRUE(wait_until([&] { return app.shows("save-clash"); }, 120s)) << app.text();
  expect_view("clash", dark());

  // The same home, now named as GitHub's: the panel asks for GitHub's
  // sign-in, which this computer has not given.
  const std::string github = "https://github.com/ada/walls.git";
  team.sh(solo, "git config remote.origin.url " + github + " && git config url." +
                    team.remote().string() + ".insteadOf " + github);
  ASSERT_TRUE(app.key("ctrl+r"));
  ASSERT_TRUE(wait_until([&] { return app.shows("setup-card"); }, 120s)) << app.text();
  expect_view("setup", dark());
}

// The names of files in their chips, and a folder in the new-game dialog,
// drawn in their own order inside boxes that clip their beginning.
TEST_F(NamesInTheWindow, StandInTheirOwnOrder) {
  const fs::path solo = team.lone("solo");
  for (const auto& name : drawn_names::names()) team.write(solo, name.file, "new\n");
  std::string why;
  ASSERT_TRUE(app.launch({solo.string()}, {}, why)) << why;
  ASSERT_TRUE(app.says("Not working on anything", 60s)) << app.text();
  ASSERT_TRUE(app.fill("name", "Names")) << app.value("name") << "\n" << app.text();
  ASSERT_TRUE(app.key("Return"));
  for (const auto& name : drawn_names::names()) {
    const std::string id = drawn_names::chip_words(name.file);
    ASSERT_TRUE(wait_until([&] { return app.drawn(id).has_value(); }, 120s)) << id << "\n"
                                                                             << app.text();
    const auto measured = *app.drawn(id);
    drawn_names::expect_in_order(name, {measured[0], measured[1], measured[2]});
  }
  ASSERT_TRUE(app.key("ctrl+n"));
  ASSERT_TRUE(wait_until([&] { return app.drawn("game-within").has_value(); }, 60s)) << app.text();
  const auto folder = *app.drawn("game-within");
  EXPECT_EQ(folder[0].substr(0, 1), "/") << folder[0];
  EXPECT_EQ(folder[1], folder[0]) << "the folder reads as it is written";
}

// A dialog opened by its key while the pointer rests on the button whose
// tooltip shows: no tooltip of what the dialog covers stays drawn over it
// or comes up there, and the button's is back once the dialog closes.
TEST_F(TooltipsInTheWindow, NoneOfWhatADialogCoversShowsOverIt) {
  ASSERT_NO_FATAL_FAILURE(open_start_form("900 700", "Adwaita"));
  ASSERT_NO_FATAL_FAILURE(start_walls());
  const auto ship = app.rect("ship");
  ASSERT_TRUE(ship);
  const int x = static_cast<int>((*ship)[0] + (*ship)[2] / 2);
  const int y = static_cast<int>((*ship)[1] + (*ship)[3] / 2);
  ASSERT_TRUE(app.point_at(x, y));
  ASSERT_TRUE(wait_until([&] { return app.popups() == 1; }, 30s))
      << "the ship tooltip never showed";

  ASSERT_TRUE(app.key("ctrl+shift+s"));
  ASSERT_TRUE(wait_until([&] { return app.shows("ship-it"); }, 60s)) << app.text();
  EXPECT_TRUE(wait_until([&] { return app.popups() == 0; }, 10s));
  for (const std::string& id : app.titled())
    EXPECT_TRUE(id.starts_with("dialog-0")) << id << " shows a tooltip from under the dialog";
  // The pointer moved over where the button lies beneath, past the
  // tooltip's delay: nothing comes up.
  ASSERT_TRUE(app.point_at(x + 3, y + 1));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(app.popups(), 0);

  ASSERT_TRUE(app.key("Escape"));
  ASSERT_TRUE(wait_until([&] { return !app.shows("ship-it"); }, 30s)) << app.text();
  EXPECT_TRUE(wait_until(
      [&] {
        const auto titled = app.titled();
        return std::ranges::find(titled, "ship-tip") != titled.end();
      },
      30s));
}

INSTANTIATE_TEST_SUITE_P(Modes, ColoursInTheWindow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace tarnel::app
