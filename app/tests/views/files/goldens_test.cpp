// The file history and clash dialogs at their widths, drawn by the page's
// own script and style sheet in headless chromium, against golden
// screenshots.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R FileDialogGoldens
#include <gtest/gtest.h>

#include <functional>

#include "app/look/look.h"
#include "app/page/page.h"
#include "app/ui/dialog.h"
#include "app/ui/diff.h"
#include "app/views/files/clash_view.h"
#include "app/views/files/file_view.h"
#include "json/json.h"
#include "support/built_paths.h"
#include "support/events.h"
#include "support/fake_host.h"
#include "support/game_team.h"
#include "support/served_app.h"
#include "views/files/history_repo.h"

namespace tarnel::app::views::files {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::shell_quote;
namespace compared = verbs::versions::compared;

struct Shot {
  const char* name;
  int window_width;
  int window_height;
  // Makes the dialog's view on the game with thirty versions.
  std::function<std::shared_ptr<DialogView>(views_testing::FakeHost&, const fs::path& game)> open;
  int width;  // the dialog's width on screen
};

std::shared_ptr<DialogView> history_of(views_testing::FakeHost& host, const fs::path& game, const std::string& path,
                                       std::vector<ui::Event> clicks = {}) {
  FileCalls calls = core_file_calls();
  calls.now = [] { return (testing::kFirstVersion + 60 + 3 * 3600) * 1000; };
  auto view = FileView::make(host, no_previews(), game, path, "", calls);
  auto settle = [&] {
    do {
      view->render();
    } while (host.jobs.run_job());
  };
  settle();
  for (const auto& click : clicks) {
    view->handle(click);
    settle();
  }
  return view;
}

std::shared_ptr<DialogView> clash_of(views_testing::FakeHost& host, const std::string& path, ClashKind kind) {
  const std::string diff = "@@ -1,6 +1,6 @@\n extends Node\n-var speed = 3\n+var speed = 5\n var gate = true\n"
                           " func _ready():\n-\tprint(\"mine\")\n+\tprint(\"theirs\")\n \tpass\n";
  auto view = ClashView::make(host, no_previews(), "/games/castle", {.path = path, .kind = kind}, 0,
                              [diff](const fs::path&, std::string_view, const verbs::versions::Side&,
                                     const verbs::versions::Side&) -> work::Or<verbs::versions::Compared> {
                                return compared::Diff{diff};
                              });
  host.jobs.settle();
  return view;
}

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
    if (const auto missing = served::missing_browser_tools(node_tools_)) {
      if (std::getenv("CI")) FAIL() << *missing;
      GTEST_SKIP() << *missing;
    }
    fonts_ = served::chosen_fonts(shots_);
    if (!fonts_) GTEST_SKIP() << "DejaVu Sans is missing";
    ::setenv("FONTCONFIG_FILE", fonts_->c_str(), 1);
  }

  // The page as the window shows it, with the dialog's tree applied by the
  // page's own script.
  fs::path write_page(const Shot& shot) {
    const fs::path game = testing::thirty_versions(team_);
    views_testing::FakeHost host;
    host.open_folder = game;
    host.last_look = verbs::Status{};
    host.width = shot.window_width;
    host.height = shot.window_height;
    auto view = shot.open(host, game);
    ui::DialogLayer layer;
    layer.open([view] { return view->frame(); });
    ui::Element root = ui::column("companion", {ui::text("under", "The window beneath")}).cls("companion");
    root.child(*layer.render());
    EXPECT_TRUE(ui::repeated_ids(root).empty());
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

  tarnel::testing::GameTeam team_;
  std::optional<fs::path> node_tools_;
  std::optional<fs::path> fonts_;
  tarnel::testing::ScratchFolder shots_;
};

TEST_P(FileDialogGoldens, EachDialogAtItsWidth) {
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

  const fs::path goldens = tarnel::testing::source_dir() / "app/tests/views/files/goldens";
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

INSTANTIATE_TEST_SUITE_P(Files, FileDialogGoldens, ::testing::ValuesIn(kShots), [](const auto& info) {
  std::string name = info.param.name;
  std::erase(name, '-');
  return name;
});

}  // namespace
}  // namespace tarnel::app::views::files
