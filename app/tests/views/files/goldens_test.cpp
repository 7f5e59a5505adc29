// The file history and clash dialogs at their widths, drawn by the page's
// own script and style sheet in headless chromium, against golden
// screenshots.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R FileDialogGoldens
#include <gtest/gtest.h>

#include <functional>

#include "app/ui/dialog.h"
#include "app/ui/diff.h"
#include "app/views/files/clash_view.h"
#include "app/views/files/file_view.h"
#include "json/json.h"
#include "support/built_paths.h"
#include "support/events.h"
#include "support/fake_host.h"
#include "support/game_team.h"
#include "support/goldens.h"
#include "views/files/history_repo.h"

namespace tarnel::app::views::files {
namespace {

namespace fs = std::filesystem;
namespace compared = verbs::versions::compared;

// One row of the table below, run as a test of its own. `name` goes into the PNG's file name and,
// with its dashes taken out, into the test's name, so it must be unique and hold nothing but
// letters, digits and dashes.
struct Shot {
  const char* name;
  int window_width;
  int window_height;
  // Makes the dialog's view on the game with thirty versions.
  std::function<std::shared_ptr<DialogView>(views_testing::FakeHost&, const fs::path& game)> open;
  int width;  // the dialog's width on screen
};

// Draws and works the dialog by hand until it is at rest, so the frame taken later shows the
// finished lists and previews and no half-loaded state. The clicks are element ids, played in
// order.
std::shared_ptr<DialogView> history_of(views_testing::FakeHost& host, const fs::path& game, const std::string& path,
                                       std::vector<ui::Event> clicks = {}) {
  FileCalls calls = core_file_calls();
  // The clock stands still, or the ages written beside the versions would differ on each run.
  // Version 1 is made at kFirstVersion + 60 s, so it is 3 hours old here and version 30 is 2 h 31
  // min old. The view takes milliseconds, hence the 1000.
  calls.now = [] { return (testing::kFirstVersion + 60 + 3 * 3600) * 1000; };
  auto view = FileView::make(host, no_previews(), game, path, "", calls);
  auto settle = [&] {
    // Rendering comes first because a frame can ask for new jobs. The loop ends on a render that
    // left no job to run, so the last job's result has been drawn.
    do {
      view->render();
    } while (host.jobs.run_job());
  };
  settle();
  for (const auto& click : clicks) {
    view->handle(click);
    // The next click may aim at a row or button that this one's jobs bring in.
    settle();
  }
  return view;
}

std::shared_ptr<DialogView> clash_of(views_testing::FakeHost& host, const std::string& path, ClashKind kind) {
  // Four lines of context and two changed ones make the 6 lines that the hunk header gives for
  // each side.
  const std::string diff = "@@ -1,6 +1,6 @@\n extends Node\n-var speed = 3\n+var speed = 5\n var gate = true\n"
                           " func _ready():\n-\tprint(\"mine\")\n+\tprint(\"theirs\")\n \tpass\n";
  auto view = ClashView::make(host, no_previews(), "/games/castle", {.path = path, .kind = kind}, 0,
                              [diff](const fs::path&, std::string_view, const verbs::versions::Side&,
                                     const verbs::versions::Side&) -> work::Or<verbs::versions::Compared> {
                                // The text was captured by value, as the returned view can outlive
                                // the local string.
                                return compared::Diff{diff};
                              });
  host.jobs.settle();
  return view;
}

// Text dialogs are 820 px wide and picture dialogs 640. In the 600 px window the text dialog gives
// way to 568, which is 32 px less than the window.
const Shot kShots[] = {
    {"history-text-1200", 1200, 900, [](auto& host, const fs::path& game) { return history_of(host, game, "notes.txt"); }, 820},
    {"history-text-600", 600, 800,
     [](auto& host, const fs::path& game) {
       return history_of(host, game, "notes.txt", {events::click("version-4"), events::click("side-by-side")});
     },
     568},
    {"history-picture-1200", 1200, 900,
     [](auto& host, const fs::path& game) { return history_of(host, game, "art/logo.png", {events::click("older")}); }, 640},
    {"clash-text-1200", 1200, 800,
     [](auto& host, const fs::path&) { return clash_of(host, "scripts/gate.gd", ClashKind::SameLines); }, 820},
    {"clash-picture-700", 700, 700,
     [](auto& host, const fs::path&) { return clash_of(host, "art/logo.png", ClashKind::DeletedThere); }, 640},
};

class FileDialogGoldens : public ::testing::TestWithParam<Shot> {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_BROWSER(browser_);
    ::setenv("FONTCONFIG_FILE", browser_.fonts().c_str(), 1);
  }

  // The dialog over the window, on the game with thirty versions.
  ui::Element page_of(const Shot& shot) {
    const fs::path game = testing::thirty_versions(team_);
    views_testing::FakeHost host;
    host.open_folder = game;
    host.last_look = verbs::Status{};
    // The size is set before the view is made, since opening a shot already renders it.
    host.width = shot.window_width;
    host.height = shot.window_height;
    auto view = shot.open(host, game);
    ui::DialogLayer layer;
    // The layer's function holds the shared pointer and so keeps the view alive. The host is
    // declared before both and is destroyed after them.
    layer.open([view] { return view->frame(); });
    ui::Element root = goldens::over_the_window(layer);
    EXPECT_TRUE(ui::repeated_ids(root).empty());
    return root;
  }

  tarnel::testing::GameTeam team_;
  goldens::Browser browser_;
};

TEST_P(FileDialogGoldens, EachDialogAtItsWidth) {
  const Shot& shot = GetParam();
  const std::string name = std::string("dialog-") + shot.name + ".png";
  const auto looks = browser_.shoot_page(page_of(shot), name, shot.window_width, shot.window_height);
  ASSERT_TRUE(looks);
  // A wrong width stops the test here with a plain number, before the slower hunt through a
  // picture that differs.
  ASSERT_NO_FATAL_FAILURE(goldens::expect_dialog_width(*looks, shot.width));
  browser_.matches_golden(name, tarnel::testing::source_dir() / "app/tests/views/files/goldens",
                          goldens::tolerance(shot.window_width, shot.window_height));
}

INSTANTIATE_TEST_SUITE_P(Files, FileDialogGoldens, ::testing::ValuesIn(kShots), [](const auto& info) {
  std::string name = info.param.name;
  // GoogleTest takes letters, digits and underscores in these names: history-text-1200 becomes
  // historytext1200.
  std::erase(name, '-');
  return name;
});

}  // namespace
}  // namespace tarnel::app::views::files
