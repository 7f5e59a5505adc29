// The clash and file history dialogs over a real main window on real
// repositories: a clash made by two clones, sorted out from its dialog,
// and bringing a version back, which asks first when the file is unsaved.
#include <gtest/gtest.h>

#include "app/window/companion.h"
#include "platform/file_io.h"
#include "support/events.h"
#include "support/game_team.h"
#include "views/files/clash_repo.h"
#include "views/files/history_repo.h"
#include "views/files/tree.h"

namespace tarnel::app::views::files {
namespace {

namespace fs = std::filesystem;
using events::click;
using testing::attr_of;
using testing::children_of;
using testing::disabled;
using testing::find;
using testing::has;
using testing::text_of;

// Background work waits in the manual executor until a test runs it, which lets a test look at the
// window between a click and its result. Each window is a local of its test and is gone before the
// executor, the clock and the repositories it works on.
class InWindow : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }

  std::unique_ptr<window::Companion> open(const fs::path& folder) {
    window::Services services{.executor = executor_, .clock = clock_};
    services.on_ossel = [](const fs::path&) { return false; };
    // With watching off, a file written by a test goes unnoticed until the test asks for a look.
    services.watch = false;
    auto window = std::make_unique<window::Companion>(folder, games::Games::kept_in(team_.sandbox().root() / "games"),
                                                      window::Companion::Hooks{}, std::move(services));
    ui::Event resize;
    resize.type = ui::Event::Type::Resize;
    resize.value = "1000";
    window->handle(resize);
    // Width comes in as an event and height through its own call. The height of the compared
    // lines, checked below, is worked out from these 700 px.
    window->set_height(700);
    // Runs the jobs queued at the start, so the tests begin with the first look at the repository
    // done.
    executor_.settle();
    return window;
  }
  // Every frame must be one the page can show.
  ui::Element frame(window::Companion& window) {
    ui::Element root = window.render();
    // The message after << is evaluated on failure alone, so front() is not reached when the list
    // is empty.
    EXPECT_TRUE(ui::repeated_ids(root).empty()) << ui::repeated_ids(root).front();
    return root;
  }

  tarnel::testing::GameTeam team_;
  ui::ManualExecutor executor_;
  ui::ManualClock clock_;
};

TEST_F(InWindow, KeepingMineFromTheClashDialogQueuesItUnderTheRowsButton) {
  const fs::path ana = testing::clashing(team_);
  auto window = open(ana);
  ASSERT_TRUE(window->state().look);
  // A reference into the window's current look: it is read before the first click and not used
  // after later looks could replace it.
  const auto& clashes = window->state().look->clashes;
  // The rows are 0 notes.txt, 1 pics/logo.png and 2 sounds.bank, and the number at the end of ids
  // such as compare-0 is this index.
  ASSERT_EQ(clashes.size(), 3u);
  ASSERT_EQ(clashes[0].path, "notes.txt");

  window->handle(click("compare-0"));
  ASSERT_EQ(window->views_shown().size(), 1u);
  ui::Element shown = frame(*window);
  EXPECT_EQ(text_of(shown, "dialog-0-title"), "notes.txt");
  EXPECT_EQ(find(shown, "dialog-0")->attrs.at("width"), "820");
  EXPECT_EQ(text_of(shown, "clash-explained"), "You both changed the same lines. Pick a side, or open the file, fix the lines between <<<<<<< and >>>>>>>, and save.");
  EXPECT_TRUE(has(shown, "clash-running"));
  // The dialog opens at once and leaves the comparison as a single job. Until that job runs, the
  // frame shows clash-running in place of the lines.
  ASSERT_EQ(executor_.jobs(), 1u);
  executor_.run_job();
  shown = frame(*window);
  ASSERT_TRUE(has(shown, "clash-counts")) << text_of(shown, "clash-lines-problem-message");
  EXPECT_EQ(text_of(shown, "clash-counts-added"), "+1");
  EXPECT_EQ(text_of(shown, "clash-counts-removed"), "\u22121");
  EXPECT_EQ(find(shown, "clash-lines")->attrs.at("height"), "320") << "700 px less 380";
  EXPECT_TRUE(has(shown, "clash-lines-diff"));

  window->handle(click("clash-keep-mine"));
  EXPECT_TRUE(window->views_shown().empty()) << "the dialog closed";
  // The dialog's button starts the same work as the button in row 0, under that button's id, so
  // the window can show it as running after the dialog has closed.
  EXPECT_TRUE(window->is_running_from("keep-mine-0"));
  // While that runs, another file's buttons wait.
  window->handle(click("compare-2"));
  // The job of keep-mine-0 is still queued, as nothing has run the executor since the click. This
  // dialog must therefore refuse a second choice until settle() below.
  EXPECT_TRUE(disabled(frame(*window), "clash-keep-theirs"));
  executor_.settle();
  // The whole file is compared, so a conflict marker left behind would fail here as well.
  EXPECT_EQ(platform::read_file(ana / "notes.txt").value_or(""), "first\nana\nlast\n");
  EXPECT_FALSE(disabled(frame(*window), "clash-keep-theirs")) << "idle again";
}

TEST_F(InWindow, PicturesAndFilesThatCannotBeCombinedAreShownAsPanes) {
  const fs::path ana = testing::clashing(team_);
  auto window = open(ana);
  // Row 1 is a picture: a narrow dialog with tall boxes. Row 2 has no preview, so it gets the wide
  // dialog and the 76 px box that holds an icon.
  const struct {
    const char* row;
    const char* width;
    const char* box_height;
  } cases[] = {{"1", "640", "240"}, {"2", "820", "76"}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.row);
    window->handle(click(std::string("compare-") + each.row));
    // Checked before the frame is drawn, so it covers what the click itself queued: files like
    // these start no comparison of lines.
    EXPECT_EQ(executor_.jobs(), 0u) << "nothing compared";
    const ui::Element shown = frame(*window);
    EXPECT_EQ(find(shown, "dialog-0")->attrs.at("width"), each.width);
    EXPECT_EQ(text_of(shown, "clash-explained"),
              "This kind of file cannot be combined. Pick a version, or put the file you want in its place and save.");
    EXPECT_EQ(text_of(shown, "clash-side-mine-title"), "Mine");
    EXPECT_EQ(text_of(shown, "clash-side-theirs-title"), "Theirs");
    EXPECT_EQ(find(shown, "clash-side-mine")->attrs.at("height"), each.box_height);
    EXPECT_FALSE(has(shown, "clash-running"));
    // Closing leaves the clash as it was, which is why row 2 can be opened again after the loop
    // and settled there.
    window->handle(click("dialog-0-close"));
    EXPECT_TRUE(window->views_shown().empty());
  }
  window->handle(click("compare-2"));
  window->handle(click("clash-keep-theirs"));
  EXPECT_TRUE(window->is_running_from("keep-theirs-2"));
  executor_.settle();
  // The length is given because the content holds a zero byte, where a plain C string would end: 4
  // + 1 + 3 = 8 bytes.
  EXPECT_EQ(platform::read_file(ana / "sounds.bank").value_or(""), std::string("BANK\0ben", 8));
}

// In the window's clash section, a picture shows both its sides and a text
// file none; its name, either side and Compare all open the dialog of
// that same file.
TEST_F(InWindow, TheClashSectionOpensEachFilesDialogFromAllItsWaysIn) {
  const fs::path ana = testing::clashing(team_);
  auto window = open(ana);
  const ui::Element shown = frame(*window);
  // The sides drawn in the section are small pictures, so a file without a preview kind has
  // neither button.
  EXPECT_FALSE(has(shown, "clash-mine-0") || has(shown, "clash-theirs-0"))
      << "notes.txt has no picture";
  EXPECT_FALSE(has(shown, "clash-mine-2") || has(shown, "clash-theirs-2"))
      << "nor has the sound bank";
  const struct {
    const char* id;
    const char* label;
  } sides[] = {{"clash-mine-1", "Mine"}, {"clash-theirs-1", "Theirs"}};
  for (const auto& side : sides) {
    SCOPED_TRACE(side.id);
    EXPECT_EQ(find(shown, side.id)->kind, ui::Kind::Button);
    EXPECT_EQ(text_of(shown, side.id + std::string("-label")), side.label);
    EXPECT_EQ(attr_of(shown, side.id + std::string("-box"), "width"), "72");
    EXPECT_EQ(attr_of(shown, side.id + std::string("-box"), "height"), "72");
  }
  EXPECT_EQ(children_of(shown, "clash-entry-1"),
            (std::vector<std::string>{"clash-file-1-area", "clash-sides-1", "clash-buttons-1"}))
      << "the file, its sides, then its buttons";
  EXPECT_EQ(attr_of(shown, "compare-1", "icon"), "columns-2");
  // The name's menu shows the file where it lies, and says nothing of holds.
  EXPECT_EQ(children_of(shown, "file-menu-clash-file-1"),
            std::vector<std::string>{"reveal-clash-file-1"});

  // Several ids lead to the same row. Each must ask for the clash dialog with both the index and
  // the path of its file, so a button wired to a neighbouring row is caught.
  const struct {
    const char* id;
    std::size_t row;
    const char* path;
  } ways_in[] = {{"clash-mine-1", 1, "pics/logo.png"}, {"clash-theirs-1", 1, "pics/logo.png"},
                 {"clash-file-1", 1, "pics/logo.png"}, {"compare-1", 1, "pics/logo.png"},
                 {"clash-file-0", 0, "notes.txt"},     {"clash-file-2", 2, "sounds.bank"},
                 {"compare-2", 2, "sounds.bank"}};
  for (const auto& way : ways_in) {
    SCOPED_TRACE(way.id);
    // The list of dialogs asked for keeps growing over the loop, so each pass measures from its
    // own start. The size is asserted before back() is read.
    const std::size_t before = window->dialogs_asked().size();
    window->handle(click(way.id));
    ASSERT_EQ(window->dialogs_asked().size(), before + 1);
    EXPECT_EQ(window->dialogs_asked().back().dialog, window::Opening::Dialog::Clash);
    EXPECT_EQ(window->dialogs_asked().back().row, way.row);
    EXPECT_EQ(window->dialogs_asked().back().path, way.path);
    const std::string name = fs::path(way.path).filename().string();
    EXPECT_EQ(text_of(frame(*window), "dialog-0-title"), name) << "the dialog is open";
    window->handle(click("dialog-0-close"));
    ASSERT_TRUE(window->views_shown().empty());
    // Opening notes.txt queues a comparison that closing the dialog does not run. Running it here
    // keeps it out of the next pass.
    executor_.settle();
  }
  // A row the look does not list opens nothing.
  const std::size_t asked = window->dialogs_asked().size();
  // Three files clash, so row 3 is the first index past the end and 9 lies well beyond it.
  window->handle(click("clash-file-3"));
  window->handle(click("clash-mine-9"));
  EXPECT_EQ(window->dialogs_asked().size(), asked);
  EXPECT_TRUE(window->views_shown().empty());
}

TEST_F(InWindow, BringingBackAsksFirstWhenTheFileIsUnsaved) {
  const fs::path ada = testing::thirty_versions(team_);
  auto window = open(ada);
  window->open_file("notes.txt", "");
  executor_.settle();
  ui::Element shown = frame(*window);
  EXPECT_EQ(text_of(shown, "dialog-0-title"), "notes.txt");
  // The folder is clean, so row 0 is version 30 and row n is version 30 - n: row 3 is version 27.
  window->handle(click("bring-back-3"));
  // With nothing unsaved to lose there is no question: the dialog closes on the click and the job
  // does the rest.
  EXPECT_TRUE(window->views_shown().empty());
  executor_.settle();
  EXPECT_EQ(platform::read_file(ada / "notes.txt").value_or(""), "first\nline 27\nlast\n") << "brought back at once";

  // Now the file has changes that are not saved.
  team_.write(ada, "notes.txt", "first\nmine\nlast\n");
  // The window learns of the write through this look. It must be finished before the dialog opens,
  // as the unsaved state decides whether the question is asked.
  window->look_on_its_own();
  executor_.settle();
  ASSERT_TRUE(window->state().look);
  window->open_file("notes.txt", "");
  executor_.settle();
  // Row 0 is now the unsaved file: row 5 is version 26.
  window->handle(click("bring-back-5"));
  shown = frame(*window);
  EXPECT_EQ(text_of(shown, "dialog-0-title"), "Replace your changes to notes.txt?");
  EXPECT_EQ(platform::read_file(ada / "notes.txt").value_or(""), "first\nmine\nlast\n") << "nothing yet";
  window->handle(click("dialog-0-ok"));
  executor_.settle();
  EXPECT_EQ(platform::read_file(ada / "notes.txt").value_or(""), "first\nline 26\nlast\n");
}

}  // namespace
}  // namespace tarnel::app::views::files
