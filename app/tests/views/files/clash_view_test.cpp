// The clash dialog by the kind of clash and the comparison's outcome, its
// legend of the two sides' marks, and the rule that keeps its buttons from
// handing work to a busy window.
#include <gtest/gtest.h>

#include "app/views/files/clash_view.h"
#include "app/views/files/common.h"
#include "support/events.h"
#include "support/fake_host.h"
#include "views/files/fake_previews.h"
#include "views/files/tree.h"

namespace tarnel::app::views::files {
namespace {

using dialogs::Mark;
using events::click;
using testing::disabled;
using testing::has;
using testing::text_of;
namespace compared = verbs::versions::compared;
using Outcome = work::Or<verbs::versions::Compared>;

// Opens the dialog for a clash in row 3 of the window's list and answers its comparison with
// whatever the test passes in. No repository is read. The comparison waits in `host_.jobs` until a
// test runs it, so both the waiting and the finished dialog can be drawn.
class Clash : public ::testing::Test {
 protected:
  // The same folder is given to the view in `open`.
  void SetUp() override { host_.open_folder = "/games/castle"; }

  // A clash of `path` whose comparison, when one is made, answers `answer`.
  std::shared_ptr<ClashView> open(std::string path, ClashKind kind, Outcome answer = compared::Same{},
                                  std::vector<std::string> parts = {}) {
    // The names of clashing parts travel in the entry's `lines`, and
    // `TheLegendMergesBothSidesMarks` finds them again as part rows.
    ConflictEntry entry{.path = std::move(path), .lines = std::move(parts), .kind = kind};
    // The 3 is the row's number, which comes back in the id `keep-theirs-3` when a side is kept.
    return ClashView::make(host_, previews_, "/games/castle", entry, 3,
                           [this, answer](const std::filesystem::path& folder, std::string_view path,
                                          const verbs::versions::Side& a, const verbs::versions::Side& b) {
                             // Noted as folder, path and the two sides, with "-" for a side that
                             // has no value: "/games/castle notes.txt :2 :3" for an ordinary
                             // clash.
                             asked_.push_back(folder.string() + " " + std::string(path) + " " + a.value_or("-") + " " +
                                              b.value_or("-"));
                             return answer;
                           });
  }

  views_testing::FakeHost host_;
  testing::FakePreviews previews_;
  std::vector<std::string> asked_;
};

// Both the path and the kind decide. `notes.txt` is compared even when one side deleted it,
// `art/logo.png` is not even when its kind is `SameLines`, and an uncombinable `data.bin` goes
// straight to the panes.
TEST_F(Clash, WhatIsComparedAsLinesAndWhatIsShownAsPanes) {
  const struct {
    const char* path;
    ClashKind kind;
    bool compared;
  } cases[] = {
      {"notes.txt", ClashKind::SameLines, true},     {"level.tscn", ClashKind::SameParts, true},
      {"notes.txt", ClashKind::DeletedHere, true},   {"data.bin", ClashKind::Uncombinable, false},
      {"art/logo.png", ClashKind::SameLines, false}, {"ship.glb", ClashKind::SameParts, false},
      {"hit.ogg", ClashKind::Uncombinable, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.path);
    asked_.clear();
    auto view = open(each.path, each.kind);
    // These three are checked before the jobs are settled, because the running state ends when the
    // outcome arrives.
    EXPECT_EQ(view->comparing(), each.compared);
    EXPECT_EQ(has(view->render(), "clash-running"), each.compared);
    EXPECT_EQ(has(view->render(), "clash-sides"), !each.compared);
    host_.jobs.settle();
    // Checked for the uncompared files too, so a comparison started without being shown would also
    // be caught.
    EXPECT_EQ(asked_, each.compared ? std::vector<std::string>{std::string("/games/castle ") + each.path + " :2 :3"}
                                    : std::vector<std::string>{});
  }
}

// One dialog for each outcome: a difference, no difference, a failure, and files that turn out not
// to be text.
TEST_F(Clash, TheComparisonsOutcomes) {
  // The hunk takes away "b" and adds "c" and "d", hence +2 and 1 removed. The removed count is
  // written with a true minus sign, U+2212, and not with a hyphen.
  auto lines = open("notes.txt", ClashKind::DeletedThere, compared::Diff{"@@ -1,2 +1,3 @@\n a\n-b\n+c\n+d\n"});
  host_.jobs.settle();
  ui::Element frame = lines->render();
  EXPECT_EQ(text_of(frame, "clash-counts-added"), "+2");
  EXPECT_EQ(text_of(frame, "clash-counts-removed"), "\u22121");
  EXPECT_EQ(frame.children.size(), 3u) << "head, lines and buttons: no badge, no parts";
  // This dialog opens side by side, so the first click on the toggle leads to the single column.
  EXPECT_TRUE(side_by_side(lines->lines()));
  lines->handle(click("clash-side-by-side"));
  EXPECT_FALSE(side_by_side(lines->lines()));

  auto same = open("notes.txt", ClashKind::SameLines, compared::Same{});
  host_.jobs.settle();
  EXPECT_EQ(text_of(same->render(), "clash-same"), "The same lines");

  work::Problem failed;
  failed.message = "The two versions of notes.txt could not be compared.";
  auto problem = open("notes.txt", ClashKind::SameLines, std::unexpected(failed));
  host_.jobs.settle();
  EXPECT_EQ(text_of(problem->render(), "clash-lines-problem-message"), failed.message);
  // A failed comparison still leaves the choice open, since keeping a side does not need the
  // lines.
  EXPECT_FALSE(disabled(problem->render(), "clash-keep-mine"));

  // Not text: the panes after all, with the deleted side's badge.
  auto binary = open("notes.txt", ClashKind::DeletedHere, compared::NotText{});
  // By its name the file is compared first. Only the outcome says that it is not text, so the
  // dialog shows the comparison running and then changes over to the panes.
  EXPECT_TRUE(has(binary->render(), "clash-running"));
  host_.jobs.settle();
  frame = binary->render();
  EXPECT_TRUE(has(frame, "clash-sides"));
  EXPECT_EQ(text_of(frame, "clash-side-mine-badge"), "Deleted");
  EXPECT_FALSE(has(frame, "clash-side-theirs-badge"));
  // No preview was set for either side, so the pane falls back to an icon.
  EXPECT_EQ(testing::find(frame, "clash-side-mine-picture-icon")->attrs.at("icon"), "file");
}

// The path is a picture throughout, which shows that the words depend on the kind alone.
TEST_F(Clash, TheExplanationFollowsTheKind) {
  // Kinds are held as numbers and cast below, so that 9 can be tried as well: it gets the same
  // words as kind 0.
  const struct {
    std::uint8_t kind;
    const char* text;
  } cases[] = {
      {0, "You both changed the same lines. Pick a side, or open the file, fix the lines between <<<<<<< and >>>>>>>, and save."},
      {1, "This kind of file cannot be combined. Pick a version, or put the file you want in its place and save."},
      {2, "You both changed the same parts of it. Pick a version."},
      {3, "You deleted it and your teammate changed it."},
      {4, "You changed it and your teammate deleted it."},
      {9, "You both changed the same lines. Pick a side, or open the file, fix the lines between <<<<<<< and >>>>>>>, and save."},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(text_of(open("art/logo.png", static_cast<ClashKind>(each.kind))->render(), "clash-explained"), each.text);
  }
  // The badge is the panes' own.
  auto theirs_gone = open("art/logo.png", ClashKind::DeletedThere);
  EXPECT_EQ(text_of(theirs_gone->render(), "clash-side-theirs-badge"), "Deleted");
  EXPECT_FALSE(has(theirs_gone->render(), "clash-side-mine-badge"));
}

// Keeping a side does two things at once: it closes the dialog and hands the work to the window,
// under the id of the button in the clash's row.
TEST_F(Clash, KeepingASideClosesAndQueuesUnderTheRowsButton) {
  auto view = open("art/logo.png", ClashKind::Uncombinable);
  view->handle(click("clash-keep-theirs"));
  EXPECT_EQ(host_.closed, (std::vector<const DialogView*>{view.get()}));
  ASSERT_EQ(host_.handed.size(), 1u);
  EXPECT_EQ(host_.handed[0].first, "keep-theirs-3");
  // What is handed over can be one of several actions. `get_if` gives null for a different one, so
  // the assertion has to come before the fields are read.
  const auto* sorting = std::get_if<work::SortingClash>(&host_.handed[0].second);
  ASSERT_TRUE(sorting);
  EXPECT_TRUE(sorting->theirs);
  EXPECT_EQ(sorting->files, std::vector<std::string>{"art/logo.png"});

  // The test still holds the view after it closed, and showing the file hands over no work.
  view->handle(click("clash-reveal"));
  EXPECT_EQ(host_.shown_files, std::vector<std::string>{"art/logo.png"});
  EXPECT_EQ(text_of(view->render(), "clash-reveal"), "Show in the file manager");
}

// Anything queued makes the window busy, and so does a running save or another clash being sorted
// out. A look or a claim does not. Showing the file stays possible throughout.
TEST_F(Clash, TheKeepButtonsWaitWhileTheWindowWorks) {
  auto view = open("art/logo.png", ClashKind::Uncombinable);
  const struct {
    std::size_t queued;
    std::optional<work::Action> runs;
    bool busy;
  } cases[] = {
      {0, std::nullopt, false},      {0, work::Looking{}, false}, {0, work::Claiming{}, false},
      {0, work::Saving{}, true},     {1, std::nullopt, true},     {0, work::SortingClash{}, true},
  };
  // One view serves all the cases, so this also shows that the host is asked anew at each drawing
  // and not once when the dialog opens.
  for (const auto& each : cases) {
    host_.queued = each.queued;
    host_.runs = each.runs;
    const ui::Element frame = view->render();
    EXPECT_EQ(disabled(frame, "clash-keep-mine"), each.busy);
    EXPECT_EQ(disabled(frame, "clash-keep-theirs"), each.busy);
    EXPECT_FALSE(disabled(frame, "clash-reveal"));
  }
  host_.queued = 1;
  // The click goes past the disabled button, so `handle` must check for itself. The last case also
  // left `SortingClash` running, so the window is busy on both counts here.
  view->handle(click("clash-keep-mine"));
  EXPECT_TRUE(host_.handed.empty());
  EXPECT_TRUE(host_.closed.empty());
}

// There is one legend for both models, and it exists only once both previews are made. `:2` is
// this side and `:3` the teammate's.
TEST_F(Clash, TheLegendMergesBothSidesMarks) {
  auto view = open("place.rbxl", ClashKind::SameParts);
  const Source mine = against_clash(source_at(":2", "place.rbxl"));
  const Source theirs = against_clash(source_at(":3", "place.rbxl"));
  EXPECT_FALSE(view->legend()) << "nothing made yet";
  previews_.set(mine, Size::Large, testing::model({{Mark::Clashing, 1}, {Mark::Changed, 4}}, {"Workspace/Door"}, 2));
  EXPECT_FALSE(view->legend()) << "theirs not made yet";
  previews_.set(theirs, Size::Large, testing::model({{Mark::TheirChange, 3}, {Mark::Changed, 6}, {Mark::Added, 1}}));
  const auto legend = view->legend();
  ASSERT_TRUE(legend);
  // A mark found on both sides is not added up: `Changed` is 4 on one side and 6 on the other and
  // gives 6, not 10. Marks found on one side keep their count.
  EXPECT_EQ(legend->legend, (std::vector<std::pair<Mark, std::size_t>>{
                                {Mark::Changed, 6}, {Mark::TheirChange, 3}, {Mark::Added, 1}, {Mark::Clashing, 1}}));
  // Only this side's model was given names and a count of further ones, so the door and "and 2
  // more" both come from there.
  EXPECT_EQ(legend->names, std::vector<std::string>{"Workspace/Door"});
  const ui::Element frame = view->render();
  EXPECT_EQ(text_of(frame, "mark-text-0"), "Mine");
  EXPECT_EQ(text_of(frame, "part-name-0"), "Workspace/Door");
  EXPECT_EQ(text_of(frame, "parts-more"), "and 2 more");

  // The entry's own parts come first, with no count of more.
  auto listed = open("place.rbxl", ClashKind::SameParts, compared::Same{}, {"Workspace/Gate"});
  EXPECT_EQ(text_of(listed->render(), "part-name-0"), "Workspace/Gate");
  EXPECT_FALSE(has(listed->render(), "parts-more"));
  // A change of the previews redraws.
  const std::size_t before = host_.redraws;
  // `FakePreviews` keeps one callback, the last one observed. That is the `listed` view's, so
  // exactly one redraw is expected although two dialogs are open.
  previews_.changed();
  EXPECT_EQ(host_.redraws, before + 1);
}

// The job outlives the dialog that started it and must then do nothing.
TEST_F(Clash, AComparisonAfterTheDialogClosedChangesNothing) {
  auto view = open("notes.txt", ClashKind::SameLines);
  // The comparison is still queued at this point. `run_job` answering true shows that the job did
  // run, and the redraw count shows that it touched no view.
  view.reset();
  EXPECT_TRUE(host_.jobs.run_job());
  EXPECT_EQ(host_.redraws, 0u);
}

// The lines' box follows the height and the dialog's width follows the window, each up to a limit.
TEST_F(Clash, TheBoxesFollowTheWindowsSize) {
  auto view = open("notes.txt", ClashKind::SameLines, compared::Diff{"@@ -1 +1 @@\n-a\n+b\n"});
  host_.jobs.settle();
  // The box is 180 in the lowest window and has reached its full 460 at 900, so a window of 2000
  // gives no more.
  const struct {
    int height;
    const char* box;
  } heights[] = {{500, "180"}, {700, "320"}, {900, "460"}, {2000, "460"}};
  for (const auto& each : heights) {
    host_.height = each.height;
    EXPECT_EQ(testing::attr_of(view->render(), "clash-lines", "height"), each.box);
  }
  // A narrow window leaves 32 beside the dialog: 600 gives 568 and 500 gives 468. A wide one stops
  // at 820 for `notes.txt` and at 640 for a picture. All are opened as uncombinable, so the path
  // decides and not the kind.
  const struct {
    int window;
    const char* path;
    int width;
  } widths[] = {{600, "notes.txt", 568}, {1200, "notes.txt", 820}, {1200, "art/logo.png", 640}, {500, "a.png", 468}};
  for (const auto& each : widths) {
    host_.width = each.window;
    EXPECT_EQ(open(each.path, ClashKind::Uncombinable)->frame().width, each.width) << each.window << " " << each.path;
  }
  EXPECT_EQ(view->frame().title, "notes.txt");
}

}  // namespace
}  // namespace tarnel::app::views::files
