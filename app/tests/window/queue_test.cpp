// The main window's state and work queue, with a hand-run executor and a
// clock moved by hand: nothing here runs git or waits.
#include <gtest/gtest.h>

#include <map>

#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/window/companion.h"
#include "app/window/way_past.h"
#include "app/views/host/host.h"
#include "support/events.h"
#include "support/scratch_folder.h"

namespace tarnel::app::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

work::Saving saving(std::string message) {
  work::Saving out;
  out.message = std::move(message);
  return out;
}

// The default answer to an action: an outcome that carries an empty status. A look in the outcome
// means the folder was looked at as part of the action, whereas a bare work::Outcome{} has none,
// and the claim tests depend on that difference.
work::Outcome looked() {
  work::Outcome outcome;
  outcome.look = verbs::Status{};
  return outcome;
}

// Built on looked(), so a failure still brings a look along with its problem. The list and names
// of the problem keep their defaults; refused() below is for the tests that need those.
work::Outcome failed(std::uint8_t kind, std::string message) {
  work::Outcome outcome = looked();
  work::Problem problem;
  problem.message = std::move(message);
  problem.kind = kind;
  outcome.problem = std::move(problem);
  return outcome;
}

// Each window a test opens is wired to the members below: the test sets answers_ and compared_,
// runs jobs by hand, then reads ran_, claimed_ and the window's state. The service functions
// capture the fixture, so a job must not run after the fixture is gone.
class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both folders are made for every test: castle is the one open() uses, and keep is the one the
    // tests switch to.
    fs::create_directories(folder_ / "castle");
    fs::create_directories(folder_ / "keep");
  }

  // A window on `game` (none: the welcome) whose actions answer from
  // `answers` by their number, else with a plain look.
  std::unique_ptr<Companion> open(std::optional<fs::path> game) {
    Services services{.executor = executor_, .clock = clock_};
    services.run = [this](const fs::path&, const work::Action& action, const work::Follow&) {
      // Noted when the job runs, not when the action is queued, so ran_ gives the true order of
      // work and leaves out whatever was dropped from the queue.
      ran_.push_back(work::tag(action));
      if (auto* claiming = std::get_if<work::Claiming>(&action)) claimed_.push_back(claiming->paths);
      // Looked up at run time, so a test may set the answer after the action has started but
      // before its job runs. The answer is copied out and stays in the map, so it holds for later
      // runs of the same action too.
      auto answer = answers_.find(work::tag(action));
      if (answer == answers_.end()) return looked();
      return answer->second;
    };
    services.on_ossel = [](const fs::path&) { return false; };
    // Reads compared_ when the comparison's job runs. A test can therefore change it between two
    // comparisons and tell from the result which one the window kept.
    services.compare_work = [this](const fs::path&) { return compared_; };
    // With watching off, edits reach the window only when a test calls edited() or seen().
    services.watch = false;
    // The engine cache's stand-in: its callbacks are kept, to be called as
    // its thread would.
    services.serve_cache = [this](const fs::path&, std::function<void(std::string_view)> line,
                                  std::function<void(std::optional<work::Problem>)> end) {
      // Each start replaces both callbacks, so line_ and end_ belong to the latest run, while
      // stops_ gains one flag per run and so also counts the starts.
      line_ = std::move(line);
      end_ = std::move(end);
      stops_.push_back(std::make_shared<std::atomic<bool>>(false));
      return stops_.back();
    };
    // The list of games is kept inside the scratch folder, so a test does not depend on games
    // known from elsewhere.
    return std::make_unique<Companion>(std::move(game), games::Games::kept_in(folder_ / "games"),
                                       Companion::Hooks{}, std::move(services));
  }
  std::unique_ptr<Companion> open() { return open(castle()); }
  fs::path castle() const { return folder_ / "castle"; }

  // Runs the waiting jobs one at a time until none is left.
  void run_all() {
    // Jobs started by the result of another job are run as well, so a save waiting behind a look
    // is done when this returns. It would not return if each job's result started a further job.
    while (executor_.run_job()) {
    }
  }

  // These must equal what work::tag gives for the same actions, since ran_ holds those numbers and
  // answers_ is keyed by them. If the order of the actions changes, these change with it.
  static constexpr std::uint8_t kLooking = 0, kSaving = 4, kShipping = 6, kClaiming = 12;
  testing::ScratchFolder folder_;
  ui::ManualExecutor executor_;
  ui::ManualClock clock_;
  // Includes the look that opening a folder starts. Tests that care only about later work clear it
  // once that look is done.
  std::vector<std::uint8_t> ran_;
  // One entry for each claim that ran, because the number in ran_ does not tell which files were
  // claimed.
  std::vector<std::vector<std::string>> claimed_;
  std::map<std::uint8_t, work::Outcome> answers_;
  // What comparing the work answers when its job runs.
  work::Or<std::vector<verbs::versions::Changed>> compared_{};
  std::function<void(std::string_view)> line_;
  std::function<void(std::optional<work::Problem>)> end_;
  // Shared with the window, so a test can still read a flag after the window has been destroyed.
  std::vector<std::shared_ptr<std::atomic<bool>>> stops_;
};

TEST_F(Queue, WithNoFolderNothingIsQueuedAndTheTitleIsTheProducts) {
  auto window = open(std::nullopt);
  EXPECT_EQ(window->title(), "Tarnel");
  EXPECT_EQ(executor_.jobs(), 0u);
  // With no folder there is nothing to act on, so the save is neither started nor queued.
  window->run_in_turn("save", {work::Saving{}});
  EXPECT_FALSE(window->state().running);
  EXPECT_EQ(open()->title(), "castle - Tarnel");
}

TEST_F(Queue, ASaveClickedDuringALookWaitsAndASecondClickIsDropped) {
  auto window = open();
  ASSERT_TRUE(window->state().running && work::tag(*window->state().running) == kLooking);
  // Opening the folder already started a look, and no job has been run yet, so this save has to
  // wait. The second one comes from the same button and is dropped; the look asked for next is not
  // queued either, as one is already running.
  window->run_in_turn("save", {saving("first")});
  window->run_in_turn("save", {saving("second")});
  window->run_in_turn(std::nullopt, {work::Looking{}});
  ASSERT_EQ(window->state().queue.size(), 1u) << "only the first click waits";
  EXPECT_EQ(std::get<work::Saving>(window->state().queue.front()).message, "first");
  // True although the save only waits and the look is what runs: a button counts as busy from its
  // click until its work is done.
  EXPECT_TRUE(window->is_running_from("save"));
  run_all();
  EXPECT_EQ(ran_, (std::vector<std::uint8_t>{kLooking, kSaving}));
  EXPECT_FALSE(window->state().running);
  EXPECT_FALSE(window->state().asked_by) << "nothing runs, nothing is busy";
}

TEST_F(Queue, AFailedSaveDropsTheShipQueuedWithIt) {
  struct Case {
    const char* what;
    // Empty means the save gets the default answer and works.
    std::optional<work::Outcome> saving;
    std::vector<std::uint8_t> ran;
  };
  const Case cases[] = {
      {"the save fails", failed(3, "Nothing could be saved."), {kLooking, kSaving}},
      {"the save works", std::nullopt, {kLooking, kSaving, kShipping}},
  };
  for (const auto& c : cases) {
    ran_.clear();
    answers_.clear();
    if (c.saving) answers_[kSaving] = *c.saving;
    auto window = open();
    run_all();
    // Both actions go in under one asker, as a single chain. When the save fails, the rest of the
    // chain is discarded, so nothing is shipped that was not saved first: the numbers run are 0, 4
    // instead of 0, 4, 6.
    window->run_in_turn("ship", {work::Saving{}, work::Shipping{}});
    run_all();
    EXPECT_EQ(ran_, c.ran) << c.what;
    EXPECT_EQ(window->state().problem.has_value(), c.saving.has_value()) << c.what;
    if (window->state().problem) {
      EXPECT_EQ(window->state().problem->message, "Nothing could be saved.");
    }
  }
}

TEST_F(Queue, ALookAskedDuringAClaimIsOwedAndFollowsIt) {
  auto window = open();
  run_all();
  // Nothing else runs, so the claim starts at once. The names are given out of order on purpose:
  // they are gathered in a sorted set, so the claim gets a.txt before b.txt.
  window->edited({"b.txt", "a.txt"});
  ASSERT_TRUE(window->state().running && work::tag(*window->state().running) == kClaiming);
  window->look_on_its_own();
  EXPECT_TRUE(window->state().look_owed);
  EXPECT_TRUE(window->state().queue.empty()) << "the look waits as owed, not queued";

  // A claim that took nothing comes back without a look; the owed one runs.
  answers_[kClaiming] = work::Outcome{};
  // Only the opening look is forgotten here. The claim has started but its job has not run, so it
  // is still recorded below.
  ran_.clear();
  run_all();
  EXPECT_EQ(ran_, (std::vector<std::uint8_t>{kClaiming, kLooking}));
  EXPECT_EQ(claimed_, (std::vector<std::vector<std::string>>{{"a.txt", "b.txt"}})) << "sorted, once";
  EXPECT_FALSE(window->state().look_owed);
}

// A claim that takes no locks (a git game keeps no lockable files) runs no
// look of its own; the edit must still show without waiting for the quiet
// look, unless the last look already lists every file it was given.
TEST_F(Queue, AnEditTheLastLookDoesNotListIsLookedAtAfterAClaimThatTookNothing) {
  struct Case {
    const char* what;
    // The files the last look lists. Both cases edit a.txt and b.txt: with only a.txt listed,
    // b.txt is news and a look follows the claim; with both listed, the claim is all that runs.
    std::vector<std::string> unsaved;
    std::vector<std::uint8_t> ran;
  };
  const Case cases[] = {
      {"a new edit", {"a.txt"}, {kClaiming, kLooking}},
      {"files already shown as unsaved", {"a.txt", "b.txt"}, {kClaiming}},
  };
  for (const auto& c : cases) {
    answers_.clear();
    answers_[kLooking] = looked();
    // The same answer serves the opening look and a look after the claim, so the list is in place
    // before the edit arrives.
    answers_[kLooking].look->unsaved = c.unsaved;
    answers_[kClaiming] = work::Outcome{};
    auto window = open();
    run_all();
    ran_.clear();
    window->edited({"b.txt", "a.txt"});
    run_all();
    EXPECT_EQ(ran_, c.ran) << c.what;
    EXPECT_FALSE(window->state().running) << c.what;
  }
}

TEST_F(Queue, FilesTouchedWhileASaveRunsAreClaimedAfterIt) {
  auto window = open();
  run_all();
  window->run_in_turn("save", {work::Saving{}});
  // The save holds the window, so no claim can start yet. The name waits in touched and is taken
  // out when the claim picks it up after the save.
  window->edited({"level.txt"});
  EXPECT_EQ(window->state().touched, (std::set<std::string>{"level.txt"}));
  ran_.clear();
  run_all();
  EXPECT_EQ(ran_, (std::vector<std::uint8_t>{kSaving, kClaiming}));
  EXPECT_TRUE(window->state().touched.empty());
}

TEST_F(Queue, NothingIsRecordedBeforeTheFirstLookCameBack) {
  auto window = open();
  // No job has been run, so the opening look is still out. Until it is back the window does not
  // take note of edits.
  window->edited({"a.txt"});
  EXPECT_TRUE(window->state().touched.empty());
  EXPECT_FALSE(window->state().edited_since);
}

TEST_F(Queue, AFolderSwitchDropsTheOldOutcomeAndItsProgress) {
  answers_[kLooking] = failed(3, "The old folder's problem.");
  auto window = open();
  // Kept to compare with later: what matters is that the number grows at the switch, so that
  // events numbered for the old folder's line can be told apart.
  const std::uint64_t line_generation = window->state().team.line_generation;
  // Two looks are now waiting as jobs, the old folder's and the new one's. The old one cannot be
  // called back, so its outcome is recognised by its generation, 0 against the window's 1, and
  // ignored.
  ASSERT_TRUE(window->switch_to(folder_ / "keep")) << "only a look runs: the switch is taken";
  EXPECT_EQ(window->state().generation, 1u);
  EXPECT_EQ(window->state().cache_generation, 1u);
  EXPECT_GT(window->state().team.line_generation, line_generation) << "the old line's events are dropped";
  ASSERT_TRUE(executor_.run_job());  // the old folder's look
  EXPECT_FALSE(window->state().problem) << "the old look's outcome is not the new folder's";
  EXPECT_TRUE(window->state().running) << "the new folder's look still runs";
  // Without this the new folder's look would get the same failing answer, and its problem would
  // rightly be shown.
  answers_.clear();
  run_all();
  EXPECT_TRUE(window->state().look);

  // A save, unlike a look, changes things, so the window stays with its folder until it is done.
  // The switch returns false and leaves the folder as it was.
  window->run_in_turn("save", {work::Saving{}});
  EXPECT_FALSE(window->switch_to(castle())) << "a save runs: the switch is refused";
  EXPECT_EQ(*window->folder(), folder_ / "keep");
}

TEST_F(Queue, AfterASwitchOnlyTheShipMessageNameAndEmailKeepTheirText) {
  const char* ids[] = {"name", "message", "ship-message", "your-name", "your-email", "address", "channel", "mirror"};
  const std::set<std::string> kept = {"ship-message", "your-name", "your-email"};
  auto window = open();
  // Each input is given its own id as text, so afterwards it must hold either that id or nothing,
  // and a text that landed in the wrong input would show.
  for (const char* id : ids) window->handle(ui::Event{.type = ui::Event::Type::Input, .id = id, .value = id});
  ASSERT_TRUE(window->switch_to(folder_ / "keep"));
  Inputs inputs = window->state().inputs;
  for (const char* id : ids) EXPECT_EQ(*inputs.by_id(id), kept.contains(id) ? id : "") << id;
}

// Spaces around the typed channel are cut off first, and what is then empty becomes live. So three
// spaces give live, and beta with a space on each side gives beta.
TEST_F(Queue, AChannelOfSpacesIsLive) {
  struct Case {
    const char* typed;
    const char* channel;
  } cases[] = {{"", "live"}, {"   ", "live"}, {" beta ", "beta"}};
  for (const auto& c : cases) {
    Inputs inputs;
    inputs.channel = c.typed;
    EXPECT_EQ(channel_of(inputs), c.channel) << "'" << c.typed << "'";
  }
}

TEST_F(Queue, WhichProblemsShow) {
  struct Case {
    const char* what;
    std::uint8_t kind_run;  // the first action after the folder's look
    std::optional<work::Outcome> first;
    // What a look after the first action answers; empty means no further look is asked for.
    std::optional<work::Outcome> look_after;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"a clash is not shown: the status lists it", kShipping, failed(1, "clash"), std::nullopt, std::nullopt},
      {"other failures show", kShipping, failed(3, "refused"), std::nullopt, "refused"},
      {"a look after a failed save keeps the save's problem", kSaving, failed(3, "save failed"), looked(),
       "save failed"},
      {"a look after a failed look clears the look's problem", kLooking, failed(3, "look failed"), looked(),
       std::nullopt},
      {"a failed look after a failed save shows the look's", kSaving, failed(3, "save failed"),
       failed(3, "look failed"), "look failed"},
  };
  for (const auto& c : cases) {
    answers_.clear();
    auto window = open();
    run_all();
    // Set only after the opening look has come back clean, so in the cases about looks it is the
    // second look that fails.
    answers_[c.kind_run] = *c.first;
    if (c.kind_run == kLooking) {
      window->look_on_its_own();
    } else if (c.kind_run == kSaving) {
      window->run_in_turn("save", {work::Saving{}});
    } else {
      window->run_in_turn("ship", {work::Shipping{}});
    }
    run_all();
    if (c.look_after) {
      // This look decides what stays: a clean one clears only a problem that came from a look,
      // while a failed one puts its own problem in place of the save's.
      answers_[kLooking] = *c.look_after;
      window->look_on_its_own();
      run_all();
    }
    const auto& problem = window->state().problem;
    EXPECT_EQ(problem ? std::optional(problem->message) : std::nullopt, c.shown) << c.what;
  }
}

// Makes a bare problem rather than a whole outcome, with the list and names that decide whether a
// way past is offered.
work::Problem refused(std::uint8_t kind, work::Problem::List list = work::Problem::List::None,
                      std::vector<std::string> names = {}) {
  work::Problem problem;
  problem.kind = kind;
  problem.list = list;
  problem.names = std::move(names);
  problem.message = "refused";
  return problem;
}

// An offer depends on the action, the kind and the list taken together. Kind 2 on a save is
// overrulable with List::Names but not without a list, and a release needs List::ReleaseNames for
// the same kind. Kind 4 gives an offer for a ship or a release, but none for a look.
TEST(WayPast, EachOverrulableRefusalOffersTheSameStepWithItsOverride) {
  using List = work::Problem::List;
  const work::Saving save{.message = "Doors", .allowed = {}};
  const work::Shipping ship{.message = "Doors", .details = "oak", .unchecked = false, .looked = true};
  const work::BringingBack bring{.path = "a.png", .version = "v3", .replace = false};
  const work::Releasing release{.channel = "beta", .message = "Doors", .unchecked = false, .looked = true,
                                .force = false};
  const std::vector<std::string> names{".env", "keys.pem"};
  struct Case {
    const char* what;
    work::Action failed;
    work::Problem problem;
    std::optional<std::string> label;
    std::optional<work::Action> again;
  };
  // Each copy raises one flag and leaves the other down, so an offer that overrules more than the
  // refusal asked for fails the comparison.
  auto forced = release;
  forced.force = true;
  auto release_unchecked = release;
  release_unchecked.unchecked = true;
  const Case cases[] = {
      {"a save refused private names keeps exactly them", save, refused(2, List::Names, names), "Save them anyway",
       work::Saving{.message = "Doors", .allowed = names}},
      {"a save refused for another reason", save, refused(3), std::nullopt, std::nullopt},
      {"a save refused private names with no list", save, refused(2), std::nullopt, std::nullopt},
      {"a ship whose checks could not run", ship, refused(4), "Ship without those checks",
       work::Shipping{.message = "Doors", .details = "oak", .unchecked = true, .looked = true}},
      {"a ship refused because Git LFS is missing", ship, refused(7), std::nullopt, std::nullopt},
      {"bringing back over unsaved changes", bring, refused(9), "Replace my changes",
       work::BringingBack{.path = "a.png", .version = "v3", .replace = true}},
      {"bringing back that failed otherwise", bring, refused(3), std::nullopt, std::nullopt},
      {"a fill-in that failed for a passing reason", work::FillingIn{}, refused(3), "Try again", work::FillingIn{}},
      {"a fill-in without Git LFS", work::FillingIn{}, refused(7), std::nullopt, std::nullopt},
      {"a release refused private build files", release, refused(2, List::ReleaseNames, names),
       "Release them anyway", forced},
      {"a release refused names of a save's kind", release, refused(2, List::Names, names), std::nullopt,
       std::nullopt},
      {"a release whose checks could not run", release, refused(4), "Ship without those checks", release_unchecked},
      {"a failed look", work::Looking{}, refused(4), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto offer = way_past_texts(c.failed, c.problem);
    EXPECT_EQ(offer ? std::optional(offer->label) : std::nullopt, c.label) << c.what;
    // Whether an offer should exist was settled by the label above; without one there is no action
    // to compare.
    if (!offer || !c.again) continue;
    EXPECT_EQ(offer->action.index(), c.again->index()) << c.what;
    std::visit(
        [&](const auto& got) {
          using T = std::decay_t<decltype(got)>;
          // Throws if the expected action is of another type, so a mismatch ends the test here
          // instead of comparing unrelated fields.
          const T& want = std::get<T>(*c.again);
          // The fields are compared type by type, to prove that the repeated step keeps what the
          // first one was given, such as details and looked. A type without a branch, like
          // FillingIn, is checked by its kind alone.
          if constexpr (std::is_same_v<T, work::Saving>) {
            EXPECT_EQ(got.message, want.message) << c.what;
            EXPECT_EQ(got.allowed, want.allowed) << c.what;
          } else if constexpr (std::is_same_v<T, work::Shipping>) {
            EXPECT_EQ(std::tie(got.message, got.details, got.unchecked, got.looked),
                      std::tie(want.message, want.details, want.unchecked, want.looked))
                << c.what;
          } else if constexpr (std::is_same_v<T, work::BringingBack>) {
            EXPECT_EQ(std::tie(got.path, got.version, got.replace), std::tie(want.path, want.version, want.replace))
                << c.what;
          } else if constexpr (std::is_same_v<T, work::Releasing>) {
            EXPECT_EQ(std::tie(got.channel, got.message, got.unchecked, got.looked, got.force),
                      std::tie(want.channel, want.message, want.unchecked, want.looked, want.force))
                << c.what;
          }
        },
        offer->action);
  }
}

using tarnel::app::events::click;

TEST_F(Queue, TheRetryOfferLivesAsLongAsItsProblemAndQueuesTheOverride) {
  auto window = open();
  run_all();
  work::Outcome refusal = looked();
  refusal.problem = refused(2, work::Problem::List::Names, {".env"});
  answers_[kSaving] = refusal;
  // The text goes in as typing and the save as a click, so the offer has to remember the message
  // that the window itself read from the input.
  window->handle(ui::Event{.type = ui::Event::Type::Input, .id = "message", .value = "Doors"});
  window->handle(click("save"));
  run_all();
  ASSERT_TRUE(window->state().way_past);
  EXPECT_EQ(window->state().way_past->label, "Save them anyway");

  // A quiet look that finds nothing wrong leaves the save's problem, and its offer.
  window->look_on_its_own();
  run_all();
  ASSERT_TRUE(window->state().way_past) << "the look did not redo the save";

  // The offer queues the save again, keeping the refused names anyway; it works.
  answers_.clear();
  std::optional<work::Saving> ran_again;
  window->handle(click("way-past"));
  ASSERT_TRUE(window->state().running);
  // Copied out while the save is still running, because state().running is empty once run_all()
  // has finished.
  ran_again = std::get<work::Saving>(*window->state().running);
  EXPECT_TRUE(window->is_running_from("way-past"));
  EXPECT_EQ(ran_again->message, "Doors");
  EXPECT_EQ(ran_again->allowed, (std::vector<std::string>{".env"}));
  run_all();
  EXPECT_FALSE(window->state().problem);
  EXPECT_FALSE(window->state().way_past) << "no problem, no offer";

  // Put away with its problem.
  answers_[kSaving] = refusal;
  window->handle(click("save"));
  run_all();
  ASSERT_TRUE(window->state().way_past);
  // The problem and its offer go together; an offer left behind would repeat a step whose refusal
  // is no longer on screen.
  window->handle(click("put-away-problem"));
  EXPECT_FALSE(window->state().way_past);
}

TEST_F(Queue, TheInputAnActionUsedIsEmptiedOnlyWhenItWorked) {
  for (const bool fails : {false, true}) {
    answers_.clear();
    auto window = open();
    run_all();
    window->handle(ui::Event{.type = ui::Event::Type::Input, .id = "message", .value = "A door"});
    if (fails) answers_[kSaving] = failed(3, "no");
    // Enter in the message box saves just as the button does. The text is emptied only after a
    // save that worked, so a failed one can be tried again without typing it anew.
    window->handle(ui::Event{.type = ui::Event::Type::Key, .id = "message", .value = "Enter"});
    run_all();
    EXPECT_EQ(window->state().inputs.save_message, fails ? "A door" : "") << (fails ? "failed" : "worked");
  }
}

TEST_F(Queue, MayCloseOnlyWhileNothingButALookRuns) {
  auto window = open();
  EXPECT_TRUE(window->may_close()) << "only a look runs";
  run_all();
  window->run_in_turn("save", {work::Saving{}});
  EXPECT_EQ(window->unfinished(), "saving");
  // More than a question: when the window refuses to close, it also shows what it is still waiting
  // for, and takes that down by itself when the save ends.
  EXPECT_FALSE(window->may_close());
  EXPECT_TRUE(window->state().leaving_shown);
  run_all();
  EXPECT_FALSE(window->state().leaving_shown) << "the save ended: nothing keeps the window";
  EXPECT_TRUE(window->may_close());
}

TEST_F(Queue, TheQuietLookComesEvery45Seconds) {
  struct Case {
    const char* what;
    bool line_up;
    // Whether edits were reported since the last full look. With the live line up, this is what
    // makes the timer look instead of only drawing again.
    bool edited;
    bool looks;
  };
  const Case cases[] = {
      {"no live line", false, false, true},
      {"the line is up and nothing changed: only a redraw", true, false, false},
      {"the line is up but edits were seen", true, true, true},
  };
  for (const auto& c : cases) {
    auto window = open();
    run_all();
    if (c.line_up) {
      window->line_is_up(true);
      run_all();  // the look a new line asks for
    }
    if (c.edited) {
      window->edited({"a.txt"});
      // Runs out the claim that the edit starts, so that only what the timer brings is recorded
      // after the clear below.
      run_all();
    }
    ran_.clear();
    // One millisecond short of the 45 seconds, where nothing may have started yet; the next step
    // of 1 ms reaches them exactly. The clock did not move while the window was set up, so the
    // full time is still ahead.
    clock_.advance(44'999ms);
    EXPECT_FALSE(window->state().running) << c.what;
    clock_.advance(1ms);
    run_all();
    EXPECT_EQ(ran_, c.looks ? std::vector<std::uint8_t>{kLooking} : std::vector<std::uint8_t>{}) << c.what;
  }
}

// A view over the window that closes itself when its button is pressed.
class SelfClosing final : public views::DialogView {
 public:
  // The host is kept by reference and not owned, so it has to outlive the view; here it belongs to
  // the window that shows the view.
  explicit SelfClosing(views::Host& host) : host_(host) {}
  ui::DialogFrame frame() override { return {}; }
  bool handle(const ui::Event& event) override {
    // Other events are reported as not handled.
    if (event.id != "done") return false;
    // Nothing of the view is read after this call, so it does not matter whether the window still
    // holds on to it.
    host_.close(*this);
    return true;
  }

 private:
  views::Host& host_;
};

// A quiet look waits while a dialog is open, and the last dialog's close,
// however it comes, brings the one look that was owed.
TEST_F(Queue, AQuietLookWaitsForTheLastDialogToClose) {
  // The three things that bring a quiet look, crossed below with the ways a dialog can go.
  // Closes::None means that no dialog is opened at all, and the look must then run at once.
  enum class Asks { Timer, Activation, LiveEvent };
  enum class Closes { None, Escape, Backdrop, CloseButton, ByItself, TwoStacked };
  struct Case {
    const char* what;
    Asks asks;
    Closes closes;
  };
  const Case cases[] = {
      {"45 s, no dialog", Asks::Timer, Closes::None},
      {"activation, no dialog", Asks::Activation, Closes::None},
      {"live event, no dialog", Asks::LiveEvent, Closes::None},
      {"45 s, Escape", Asks::Timer, Closes::Escape},
      {"activation, a click outside", Asks::Activation, Closes::Backdrop},
      {"live event, the close button", Asks::LiveEvent, Closes::CloseButton},
      {"45 s, a view closing itself", Asks::Timer, Closes::ByItself},
      {"live event, two dialogs", Asks::LiveEvent, Closes::TwoStacked},
  };
  for (const auto& c : cases) {
    auto window = open();
    run_all();
    ran_.clear();
    const bool dialog = c.closes != Closes::None;
    // Its action is a save, so if any way of closing were taken for a yes, a 4 would turn up in
    // ran_ next to the look.
    const dialogs::Confirm sure{.asked_by = "x", .title = "Sure?", .about = "", .ok = "Yes", .action = work::Saving{}};
    if (c.closes == Closes::ByItself) {
      window->show_view(std::make_shared<SelfClosing>(window->host()));
    } else if (dialog) {
      window->ask(sure);
      if (c.closes == Closes::TwoStacked) window->ask(sure);
    }
    switch (c.asks) {
      case Asks::Timer: clock_.advance(45s); break;
      case Asks::Activation: window->became_active(); break;
      case Asks::LiveEvent: window->heard(live::LiveEvent{tolva_client::LocksChanged{}}); break;
    }
    executor_.settle();
    if (!dialog) {
      EXPECT_EQ(ran_, std::vector<std::uint8_t>{kLooking}) << c.what;
      continue;
    }
    EXPECT_EQ(ran_, std::vector<std::uint8_t>{}) << c.what << ": nothing looks under a dialog";
    // Asked again while the dialog stays: still one look owed.
    clock_.advance(45s);
    executor_.settle();
    EXPECT_EQ(ran_, std::vector<std::uint8_t>{}) << c.what;
    switch (c.closes) {
      case Closes::Escape: window->handle(events::key("", "Escape")); break;
      // Dialogs are numbered from 0, so with a single one open this names it.
      case Closes::Backdrop: window->handle(events::click(ui::dialog_id(0) + "-backdrop")); break;
      case Closes::CloseButton: window->handle(events::click(ui::dialog_id(0) + "-close")); break;
      case Closes::ByItself: window->handle(events::click("done")); break;
      case Closes::TwoStacked:
        // The first Escape takes away only one of the two dialogs, and the owed look has to wait
        // until the layer is empty.
        window->handle(events::key("", "Escape"));
        executor_.settle();
        EXPECT_EQ(ran_, std::vector<std::uint8_t>{}) << c.what << ": one dialog is still open";
        window->handle(events::key("", "Escape"));
        break;
      case Closes::None: break;
    }
    EXPECT_TRUE(window->dialog_layer().empty()) << c.what;
    executor_.settle();
    EXPECT_EQ(ran_, std::vector<std::uint8_t>{kLooking}) << c.what << ": exactly the owed look";
  }
}

TEST_F(Queue, AResultForAClosedWindowIsDropped) {
  auto window = open();
  // Destroying the window does not take back the job it queued. The job still runs and is
  // recorded, but its result must not reach into the window that is gone.
  window.reset();
  // The look's job still runs and comes back to nobody.
  EXPECT_TRUE(executor_.run_job());
  EXPECT_EQ(ran_, (std::vector<std::uint8_t>{kLooking}));
}

TEST_F(Queue, OverflowedEventsAskForALook) {
  auto window = open();
  run_all();
  ran_.clear();
  // An overflow means that file events were lost, so there are no names to claim and only a look
  // can tell what changed. That is why no claim is recorded.
  window->seen(Seen{.overflow = true});
  run_all();
  EXPECT_EQ(ran_, (std::vector<std::uint8_t>{kLooking}));
}

TEST_F(Queue, TheEngineCacheStartsStopsAndIsPutAway) {
  auto window = open();
  run_all();
  window->toggle_cache();
  ASSERT_EQ(stops_.size(), 1u);
  ASSERT_TRUE(window->state().cache);
  line_("Serving the engine's cache");
  // What the cache says comes from another thread, so it is posted to the window's own and shows
  // in the state only after this runs.
  executor_.run_posted();
  EXPECT_EQ(window->state().cache->lines, (std::vector<std::string>{"Serving the engine's cache"}));

  // Stopped: the flag is up, the card gone at once, the last words dropped.
  window->toggle_cache();
  EXPECT_TRUE(stops_[0]->load());
  EXPECT_FALSE(window->state().cache);
  // No new run has started, so these callbacks are still those of the stopped run; their words
  // arrive but are not taken.
  line_("late");
  end_(std::nullopt);
  executor_.run_posted();
  EXPECT_FALSE(window->state().cache) << "an old run's end starts nothing";

  // A start that fails: its card shows why, and putting it away starts nothing.
  window->toggle_cache();
  work::Problem refused;
  refused.message = "The ports are taken.";
  end_(refused);
  executor_.run_posted();
  ASSERT_TRUE(window->state().cache);
  EXPECT_TRUE(window->state().cache->ended);
  EXPECT_EQ(window->state().cache->status, CacheRun::Status::Failed);
  // The failed card is drawn together with the rest of the window, and no two elements may share
  // an id.
  EXPECT_EQ(ui::repeated_ids(window->render()), std::vector<std::string>{});
  // On a run that has ended, the same switch only puts the card away. The count of stops stays at
  // 2, which shows that no third run was started.
  window->toggle_cache();
  EXPECT_FALSE(window->state().cache);
  EXPECT_EQ(stops_.size(), 2u);
}

TEST_F(Queue, TheEngineCacheNeedsAFolderAndStopsAtASwitch) {
  open(std::nullopt)->toggle_cache();
  EXPECT_TRUE(stops_.empty()) << "no folder, no server";

  auto window = open();
  run_all();
  window->toggle_cache();
  // A running cache does not hold up a switch as a save does; it is stopped along with leaving its
  // folder.
  ASSERT_TRUE(window->switch_to(folder_ / "keep"));
  EXPECT_TRUE(stops_[0]->load());
  line_("late");
  executor_.run_posted();
  EXPECT_FALSE(window->state().cache);
}

// The server's thread may still say a line while the window goes: the
// line is dropped, and nothing is posted for a window that is gone.
TEST_F(Queue, ALineTheCacheSaysAfterTheWindowWentIsDropped) {
  auto window = open();
  run_all();
  window->toggle_cache();
  // Empties what the start may have posted, so that the count of 0 at the end speaks only of the
  // words said after the window went.
  executor_.run_posted();
  window.reset();
  EXPECT_TRUE(stops_[0]->load());
  line_("late");
  end_(std::nullopt);
  EXPECT_EQ(executor_.run_posted(), 0u);
}

}  // namespace
}  // namespace tarnel::app::window

namespace tarnel::app::window {
namespace {

using verbs::versions::Changed;
namespace compared = verbs::versions::compared;

class LookOverTest : public Queue {
 protected:
  // A window whose work was made by an agent, its first look done.
  std::unique_ptr<Companion> open_agents_work() {
    work::Outcome outcome = looked();
    // A named agent in the look is what makes the work count as an agent's. The answer stays set,
    // so looks after a folder switch report the agent too.
    outcome.look->agent = "Bot";
    answers_[kLooking] = outcome;
    auto window = open();
    run_all();
    return window;
  }
  const LookOver& look_over(const Companion& window) {
    // Static because a reference to it is returned. A missing look-over therefore reads like one
    // that has not finished, so tests that need one to exist must ask state().look_over itself.
    static const LookOver none;
    return window.state().look_over ? *window.state().look_over : none;
  }
};

// One file of each sort: a text change shown line by line, a file that is not text and is listed
// whole, and an unchanged one that is left out.
const std::vector<Changed> kDoors{{"door.txt", compared::Diff{"@@ -1 +1 @@\n-oak\n+pine\n"}},
                                  {"door.png", compared::NotText{}},
                                  {"same.txt", compared::Same{}}};
// Unlike kDoors in every file, so the result shows which comparison was kept.
const std::vector<Changed> kWalls{{"wall.txt", compared::Diff{"@@ -1 +1 @@\n-stone\n+brick\n"}}};

TEST_F(LookOverTest, OnlyWorkAnAgentMadeIsLookedOver) {
  auto window = open();
  run_all();
  window->begin_look_over();
  EXPECT_FALSE(window->state().look_over);
  EXPECT_EQ(executor_.jobs(), 0u) << "nothing to compare";
}

TEST_F(LookOverTest, AComparisonThatComesBackAfterTheFolderChangedIsDropped) {
  auto window = open_agents_work();
  compared_ = kWalls;
  window->ask_to_ship(false);
  ASSERT_EQ(executor_.jobs(), 1u);
  // The comparison is still waiting to run when the edit comes, so whatever it finds no longer
  // counts, and another one has to follow.
  window->edited({"door.txt"});
  EXPECT_TRUE(look_over(*window).stale);
  ASSERT_TRUE(executor_.run_job());  // the comparison from before the edit
  EXPECT_FALSE(look_over(*window).finished) << "an outrun comparison is dropped";
  EXPECT_TRUE(look_over(*window).lines.empty());

  compared_ = kDoors;
  run_all();
  const LookOver& shown = look_over(*window);
  EXPECT_TRUE(shown.finished);
  EXPECT_FALSE(shown.stale);
  ASSERT_EQ(shown.lines.size(), 1u) << "the text file, line by line; the unchanged one left out";
  EXPECT_EQ(shown.lines[0].first, "door.txt");
  EXPECT_EQ(shown.whole, (std::vector<std::string>{"door.png"}));
}

TEST_F(LookOverTest, WithTheShipDialogClosedAStirDropsTheLookOver) {
  auto window = open_agents_work();
  compared_ = kDoors;
  window->ask_to_ship(false);
  run_all();
  ASSERT_TRUE(look_over(*window).finished);
  window->edited({"door.txt"});
  EXPECT_TRUE(look_over(*window).stale) << "the dialog stands: the comparison is out of date";
  run_all();
  // Another dialog over the window is not the ship dialog.
  window->handle(events::click("ship-not-now"));
  window->back_out();
  ASSERT_EQ(window->dialog_layer().size(), 1u);
  window->edited({"door.txt"});
  EXPECT_FALSE(window->state().look_over) << "nobody looks it over any more";
}

TEST_F(LookOverTest, AComparisonForTheFolderLeftIsDropped) {
  auto window = open_agents_work();
  compared_ = kDoors;
  window->begin_look_over();
  ASSERT_TRUE(window->switch_to(folder_ / "keep"));
  run_all();
  EXPECT_FALSE(window->state().look_over);
  window->begin_look_over();
  // Asserted on the state, because the helper below would report an unfinished look-over even if
  // there were none.
  ASSERT_TRUE(window->state().look_over);
  EXPECT_FALSE(look_over(*window).finished) << "the new folder's own comparison has not run yet";
  EXPECT_EQ(executor_.jobs(), 1u);
}

TEST_F(LookOverTest, TheTickSurvivesOnlyARecheckThatFoundTheSame) {
  auto window = open_agents_work();
  compared_ = kDoors;
  window->begin_look_over();
  run_all();
  struct Case {
    const char* what;
    work::Or<std::vector<Changed>> again;
    bool still_looked;
    bool problem;
  };
  const Case cases[] = {
      {"the same changes", kDoors, true, false},
      {"other changes", kWalls, false, false},
      {"the comparison failed", std::unexpected(refused(3)), false, true},
      {"after a failure, the same list as before it", kWalls, false, false},
  };
  // The cases share one window and build on each other, each compared with the one before. Doors
  // after doors keeps the tick and walls after doors clears it. The failure clears it too and
  // leaves no list to match, so walls coming back afterwards does not count as the same.
  for (const auto& c : cases) {
    // Ticked anew for each case, so that a cleared tick is the work of this case's comparison and
    // not left over from the last.
    window->set_looked(true);
    compared_ = c.again;
    window->go_through_again();
    run_all();
    EXPECT_EQ(window->state().looked, c.still_looked) << c.what;
    EXPECT_EQ(look_over(*window).problem.has_value(), c.problem) << c.what;
  }
}

}  // namespace
}  // namespace tarnel::app::window
