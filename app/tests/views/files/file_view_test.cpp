// The file history dialog on a real repository: the rows it lists and
// grows, the two versions it shows and compares, bringing a version back,
// and the rules that keep its buttons from handing work to a busy window.
#include <gtest/gtest.h>

#include "app/views/files/file_view.h"
#include "support/events.h"
#include "support/fake_host.h"
#include "support/game_team.h"
#include "text/text.h"
#include "views/files/history_repo.h"
#include "views/files/tree.h"

namespace tarnel::app::views::files {
namespace {

namespace fs = std::filesystem;
using events::click;
using testing::children_of;
using testing::disabled;
using testing::find;
using testing::has;
using testing::text_of;

// The rows listed, "version-0" on.
std::size_t rows_listed(const ui::Element& frame) {
  // Counts upward from `version-0` and stops at the first id that is missing, so the rows must be
  // numbered without a gap to be counted in full.
  std::size_t rows = 0;
  while (has(frame, "version-" + std::to_string(rows))) ++rows;
  return rows;
}

// Works on a real clone whose `notes.txt` and `art/logo.png` have thirty shipped versions. Rows
// count from 0 at the newest, so with nothing unsaved row n is version 30 - n.
class FileHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ada_ = testing::thirty_versions(team_);
    host_.open_folder = ada_;
    // An empty look, but a look all the same: without one the bring-back buttons stay disabled, as
    // `BringBackWaitsWhileTheWindowIsBusy` checks.
    host_.last_look = verbs::Status{};
  }

  // Calls other than the clock are the real ones unless a test passes its own. The view is
  // returned settled, with its history read and its first comparison done.
  std::shared_ptr<FileView> open(const std::string& path, const std::string& version = "", FileCalls calls = core_file_calls()) {
    // The clock is fixed so that ages do not depend on the day of the run. It stands 3 hours and
    // 60 seconds after the first version, in milliseconds, so the oldest row reads "3 hours ago".
    calls.now = [] { return (testing::kFirstVersion + 60 + 3 * 3600) * 1000; };
    auto view = FileView::make(host_, no_previews(), ada_, path, version, std::move(calls));
    settle(*view);
    return view;
  }
  // Runs what the view started, drawing between, until nothing is left.
  void settle(FileView& view) {
    // Drawing is what starts a comparison, so each job is followed by another drawing before the
    // queue is tried again. Running the jobs alone would stop after the history was read.
    do {
      view.render();
    } while (host_.jobs.run_job());
  }
  // The pattern is tied to both ends of the line, so "Version 1" does not also find "Version 10".
  // The message must belong to one commit, or several hashes would come back. Trimming takes off
  // the newline that git prints.
  std::string commit_with(const std::string& message) {
    return std::string(text::trim(team_.sh(ada_, "git log --format=%H --grep='^" + message + "$'")));
  }
  std::string commit_of(int version) { return commit_with("Version " + std::to_string(version)); }

  tarnel::testing::GameTeam team_;
  fs::path ada_;
  views_testing::FakeHost host_;
};

// The steps for thirty versions are 8 rows with 22 left, then 8 + 16 = 24 with 6 left, then all
// 30. The last click finds fewer than sixteen, adds what there is and takes the button away. A
// text and a picture behave alike.
TEST_F(FileHistory, EightRowsThenSixteenMorePerClick) {
  for (const char* path : {"notes.txt", "art/logo.png"}) {
    SCOPED_TRACE(path);
    auto view = open(path);
    EXPECT_EQ(rows_listed(view->render()), 8u);
    EXPECT_EQ(text_of(view->render(), "older"), "22 older");
    EXPECT_TRUE(view->handle(click("older")));
    EXPECT_EQ(rows_listed(view->render()), 24u);
    EXPECT_EQ(text_of(view->render(), "older"), "6 older");
    view->handle(click("older"));
    EXPECT_EQ(rows_listed(view->render()), 30u);
    EXPECT_FALSE(has(view->render(), "older"));
    // The last row, 29, is the first version.
    EXPECT_EQ(text_of(view->render(), "version-29-title"), "Version 1");
    EXPECT_EQ(text_of(view->render(), "version-29-label"), "Ada · shipped 3 hours ago");
  }
}

// With no version asked for, the dialog compares what is in the folder with the version before it.
// The folder holds version 30, which is row 0, so row 1 stands beside it.
TEST_F(FileHistory, TheFolderIsPinnedBesideTheVersionItReplaced) {
  auto text = open("notes.txt");
  const ui::Element frame = text->render();
  EXPECT_EQ(text->shown(), (Shown{.beside = 1, .pinned = 0}));
  EXPECT_EQ(find(frame, "version-0")->attrs.at("class"), "row version-row pinned");
  EXPECT_EQ(find(frame, "version-1")->attrs.at("class"), "version-row beside");
  EXPECT_EQ(text_of(frame, "version-0-here"), "In your folder");
  // The version already in the folder cannot be brought back.
  EXPECT_FALSE(has(frame, "bring-back-0"));
  EXPECT_TRUE(has(frame, "bring-back-1"));
  // The older side comes first. An empty name stands for the folder and not for a commit.
  EXPECT_EQ(text->names(), (Names{commit_of(29), ""}));
  // Version 29 against the folder's version 30: one line each way.
  EXPECT_EQ(text_of(frame, "versions-older"), "Version 29");
  EXPECT_EQ(text_of(frame, "versions-newer"), "In your folder");
  EXPECT_EQ(text_of(frame, "lines-counts-added"), "+1");
  EXPECT_EQ(text_of(frame, "lines-counts-removed"), "\u22121");
  EXPECT_EQ(find(frame, "lines")->attrs.at("height"), "400") << "900 px less 500";
  EXPECT_FALSE(has(frame, "compared"));

  // The picture gets the two panes and no comparison.
  auto picture = open("art/logo.png");
  const ui::Element panes = picture->render();
  // The older version's pane comes before the pinned one, the same order as in `names()`.
  EXPECT_EQ(children_of(panes, "compared"), (std::vector<std::string>{"beside-pane", "pinned-pane"}));
  EXPECT_EQ(text_of(panes, "pinned-title"), "In your folder");
  EXPECT_EQ(text_of(panes, "beside-title"), "Version 29");
  EXPECT_EQ(find(panes, "pinned")->attrs.at("height"), "240");
  EXPECT_FALSE(has(panes, "lines-section"));
  EXPECT_EQ(host_.jobs.jobs(), 0u) << "nothing compared";
}

// An edited file gets a row of its own above the thirty versions. Every version moves down by one,
// so row 1 is now version 30.
TEST_F(FileHistory, UnsavedChangesArePinnedBesideTheNewestShip) {
  team_.write(ada_, "notes.txt", "first\nline 30\nline 31\nlast\n");
  auto view = open("notes.txt");
  const ui::Element frame = view->render();
  EXPECT_EQ(text_of(frame, "version-0-label"), "Not saved");
  EXPECT_EQ(text_of(frame, "version-0-title"), "In your folder");
  EXPECT_FALSE(has(frame, "bring-back-0"));
  // The row's title already says it is in the folder, so it carries no second mark.
  EXPECT_FALSE(has(frame, "version-0-here"));
  EXPECT_EQ(view->shown(), (Shown{.beside = 1, .pinned = 0}));
  EXPECT_EQ(view->names(), (Names{commit_of(30), ""}));
  EXPECT_EQ(text_of(frame, "lines-counts-added"), "+1");
  EXPECT_FALSE(has(frame, "lines-counts-removed"));
  EXPECT_EQ(rows_listed(frame), 8u);
  // There are 31 rows with the unsaved one, and 31 - 8 = 23.
  EXPECT_EQ(text_of(frame, "older"), "23 older");
}

// A comparison that was started is not taken back when another row is chosen. Its outcome still
// arrives and has to be recognised as belonging to a row nobody wants any more.
TEST_F(FileHistory, AChosenRowIsComparedAndALateOutcomeIsDropped) {
  auto view = open("notes.txt");
  view->handle(click("version-5"));
  view->render();  // starts comparing row 5
  view->handle(click("version-6"));
  view->render();  // and row 6
  // Both jobs must be waiting here. If the first had run already, its outcome would not be late
  // and the test would show nothing.
  ASSERT_EQ(host_.jobs.jobs(), 2u);
  host_.jobs.run_job();  // row 5's outcome, no longer wanted
  EXPECT_TRUE(has(view->render(), "lines-running")) << "still waiting for row 6";
  host_.jobs.run_job();
  const ui::Element frame = view->render();
  // Row 6 is version 30 - 6 = 24.
  EXPECT_EQ(view->names(), (Names{commit_of(24), ""}));
  EXPECT_EQ(text_of(frame, "versions-older"), "Version 24");
  EXPECT_FALSE(has(frame, "lines-running"));
  EXPECT_TRUE(has(frame, "lines-diff"));

  // The pinned row takes no click; choosing the same row again compares nothing anew.
  view->handle(click("version-0"));
  // Row 6 is already the one beside, so its lines are kept and the drawing that follows starts no
  // job.
  view->handle(click("version-6"));
  view->render();
  EXPECT_EQ(host_.jobs.jobs(), 0u);
  // The layout toggle.
  EXPECT_FALSE(side_by_side(view->lines()));
  view->handle(click("side-by-side"));
  EXPECT_TRUE(side_by_side(view->lines()));
  EXPECT_EQ(find(view->render(), "side-by-side")->attrs.at("class"), "ghost xs icon-only chosen");
}

// A version named at opening is pinned even if it lies below the first eight rows. One that the
// history does not list pins no row.
TEST_F(FileHistory, OpenedOnAVersionOrOnOneItDoesNotList) {
  auto on_ten = open("notes.txt", commit_of(10));
  // Version 10 is row 30 - 10 = 20, and the version before it is row 21.
  EXPECT_EQ(on_ten->shown(), (Shown{.beside = 21, .pinned = 20}));
  EXPECT_EQ(text_of(on_ten->render(), "versions-newer"), "Version 10");

  auto unlisted = open("notes.txt", "0123456789abcdef0123456789abcdef01234567");
  // Neither side is set, so there is nothing to compare until a row is chosen.
  EXPECT_EQ(unlisted->shown(), Shown{});
  EXPECT_FALSE(has(unlisted->render(), "lines-section"));
  auto picture = open("art/logo.png", "0123456789abcdef0123456789abcdef01234567");
  // The picture pane still has a title for a version without a row, but no badge.
  EXPECT_EQ(text_of(picture->render(), "pinned-title"), "This version");
  EXPECT_FALSE(has(picture->render(), "pinned-badge"));
  // Choosing a row fills in the side beside. The unlisted version stays the newer one, and row 2
  // is version 28.
  unlisted->handle(click("version-2"));
  settle(*unlisted);
  EXPECT_EQ(text_of(unlisted->render(), "versions-newer"), "This version");
  EXPECT_EQ(text_of(unlisted->render(), "versions-older"), "Version 28");
}

// The dialog only passes on the path and the commit. Row 3 is version 30 - 3 = 27.
TEST_F(FileHistory, BringBackClosesAndHandsTheVersionOver) {
  auto view = open("notes.txt");
  view->handle(click("bring-back-3"));
  EXPECT_EQ(host_.closed, (std::vector<const DialogView*>{view.get()}));
  EXPECT_EQ(host_.brought_back, (std::vector<std::pair<std::string, std::string>>{{"notes.txt", commit_of(27)}}));
}

// Each case gives one reason to be busy. The button must look disabled, and a click that reaches
// the view all the same must neither close it nor hand anything over.
TEST_F(FileHistory, BringBackWaitsWhileTheWindowIsBusy) {
  auto view = open("notes.txt");
  const struct {
    const char* name;
    std::function<void()> make_busy;
  } cases[] = {
      {"work waits", [this] { host_.queued = 1; }},
      {"saving runs", [this] { host_.runs = work::Saving{}; }},
      {"no look yet", [this] { host_.last_look.reset(); }},
      {"a clash is sorted out", [this] { host_.last_look->clashes.push_back({.path = "notes.txt"}); }},
  };
  // Run before every case, so that a reason left from the case before cannot hide a missing check.
  // It also puts a look back in place, which the clash case needs in order to add its clash to it.
  auto idle = [this] {
    host_.queued = 0;
    host_.runs.reset();
    host_.last_look = verbs::Status{};
  };
  for (const auto& each : cases) {
    idle();
    each.make_busy();
    EXPECT_TRUE(disabled(view->render(), "bring-back-3")) << each.name;
    view->handle(click("bring-back-3"));
    EXPECT_TRUE(host_.brought_back.empty()) << each.name;
    EXPECT_TRUE(host_.closed.empty()) << each.name;
  }
  idle();
  // Looking is work too, but it does not hold up a version.
  host_.runs = work::Looking{};
  EXPECT_FALSE(disabled(view->render(), "bring-back-3")) << "a look does not count";
}

// Three histories that do not end in an ordinary difference: a file deleted at the end, two
// versions with equal text, and a file that is not text.
TEST_F(FileHistory, DeletedSameAndBinaryVersions) {
  // gone.txt: added, changed back and forth, then deleted.
  team_.sh(ada_, "printf 'a\\n' > gone.txt && git add -A && git commit -qm Add && printf 'b\\n' > gone.txt && git commit -qam B"
                 " && printf 'a\\n' > gone.txt && git commit -qam A && git rm -q gone.txt && git commit -qm Gone"
                 " && printf 'x\\0y' > data.bin && git add -A && git commit -qm One && printf 'x\\0z' > data.bin"
                 " && git commit -qam Two && git push -q origin main");
  // The rows are 0 Gone, 1 A, 2 B and 3 Add. The deletion has no content to bring back, while the
  // version under it has.
  auto gone = open("gone.txt");
  const ui::Element frame = gone->render();
  EXPECT_TRUE(text_of(frame, "version-0-label").starts_with("Deleted · ")) << text_of(frame, "version-0-label");
  EXPECT_FALSE(has(frame, "bring-back-0"));
  EXPECT_TRUE(has(frame, "bring-back-1"));
  EXPECT_EQ(find(frame, "version-0-picture-icon")->attrs.at("icon"), "file");
  // Version "A" against the first one, which holds the same text.
  auto same = open("gone.txt", commit_with("A"));
  // Pins "A" at row 1 against "Add" at row 3. Both hold the single line "a", although "B" between
  // them changed it.
  same->handle(click("version-3"));
  settle(*same);
  EXPECT_EQ(text_of(same->render(), "no-lines"), "No lines changed");

  auto binary = open("data.bin");
  // The two sides were chosen, so a comparison was possible. The section is missing because of its
  // outcome and not because nothing was asked.
  ASSERT_TRUE(binary->names());
  EXPECT_FALSE(has(binary->render(), "lines-section")) << "not text: no lines section at all";
  EXPECT_TRUE(has(binary->render(), "history"));
}

// Two versions are committed so that both panes have something to stand for.
TEST_F(FileHistory, ASoundsPanesStandOneAboveTheOther) {
  team_.sh(ada_, "printf 'RIFF1' > hit.wav && git add -A && git commit -qm One && printf 'RIFF2' > hit.wav"
                 " && git commit -qam Two && git push -q origin main");
  auto view = open("hit.wav");
  const ui::Element frame = view->render();
  // The `column` class puts the panes one above the other. A sound's pane is 76 high, against 240
  // for a picture's.
  EXPECT_EQ(find(frame, "compared")->attrs.at("class"), "column panes");
  EXPECT_EQ(find(frame, "pinned")->attrs.at("height"), "76");
  EXPECT_EQ(find(frame, "pinned-picture-icon")->attrs.at("icon"), "audio-lines");
}

// A path that leads out of the repository makes the read fail. The dialog keeps the path in view
// and puts the problem where the rows would be.
TEST_F(FileHistory, AHistoryThatCannotBeReadShowsItsProblem) {
  auto view = open("../outside.txt");
  // Two layers are checked: the outer value says that the read is over, the inner one that it
  // failed.
  ASSERT_TRUE(view->history() && !*view->history());
  EXPECT_TRUE(has(view->render(), "file-problem"));
  EXPECT_TRUE(has(view->render(), "file-path"));
  EXPECT_FALSE(has(view->render(), "history"));
}

// The button to hold part of a scene needs four things together: the game is hosted, the file is a
// scene, no older version was asked for, and the window is free.
TEST_F(FileHistory, HoldingPartOfAHostedScene) {
  // Both answers are replaced, so the scene need not exist in the repository. An empty history
  // also shows that the button does not depend on there being versions.
  FileCalls hosted = core_file_calls();
  hosted.on_ossel = [](const fs::path&) { return true; };
  hosted.history = [](const fs::path&, std::string_view) { return work::Or<History>{History{}}; };
  auto view = open("levels/main.tscn", "", hosted);
  EXPECT_EQ(text_of(view->render(), "file-empty-text"), "No versions yet");
  ASSERT_TRUE(has(view->render(), "file-hold-part"));
  view->handle(click("file-hold-part"));
  // Like bringing a version back, this hands over the path and closes the dialog.
  EXPECT_EQ(host_.held_in_scene, std::vector<std::string>{"levels/main.tscn"});
  EXPECT_EQ(host_.closed.size(), 1u);

  // Each row breaks one of the four conditions and keeps the other three, so each is shown to be
  // enough to withhold the button.
  const struct {
    const char* name;
    std::string path, version;
    bool hosted, busy;
  } refused[] = {{"kept in git", "levels/main.tscn", "", false, false},
                 {"not a scene", "notes.txt", "", true, false},
                 {"an older version", "levels/main.tscn", "abc", true, false},
                 {"the window is busy", "levels/main.tscn", "", true, true}};
  for (const auto& each : refused) {
    FileCalls calls = hosted;
    if (!each.hosted) calls.on_ossel = [](const fs::path&) { return false; };
    host_.queue_busy = each.busy;
    auto other = open(each.path, each.version, calls);
    EXPECT_FALSE(has(other->render(), "file-hold-part")) << each.name;
  }
}

// The history job may end after its dialog is gone.
TEST_F(FileHistory, AClosedViewDropsItsHistory) {
  // Made directly and not through `open`, which would settle the view and leave no job waiting.
  auto view = FileView::make(host_, no_previews(), ada_, "notes.txt", "");
  std::weak_ptr<FileView> weak = view;
  view.reset();
  // Shows that the queued job does not keep the view alive. A job that did would hold on to a
  // closed dialog until it had run.
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(host_.jobs.run_job());
  EXPECT_EQ(host_.redraws, 0u);
}

}  // namespace
}  // namespace tarnel::app::views::files
