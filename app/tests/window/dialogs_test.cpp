// The dialogs the main window opens over itself, through the window's own
// events: the leaving dialog and what holds the window open, the
// confirmations, and the ship, release and mirror dialogs. A hand-run
// executor: nothing runs git.
#include <gtest/gtest.h>

#include <map>

#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/window/companion.h"
#include "support/events.h"
#include "support/scratch_folder.h"

namespace tarnel::app::window {
namespace {

namespace fs = std::filesystem;

using tarnel::app::events::click;
using tarnel::app::events::key;
using tarnel::app::events::typed;

// Every text and id of the frame, to look for.
std::string shown(const ui::Element& element) {
  // Each element gives one "id=text" line, placed ahead of its children's. A test can search for
  // "dialog-0-title=Still saving…" to tie a text to its id, or for "=Still saving…" when the id
  // does not matter. A match may also be the beginning of a longer text.
  std::string all = element.id + "=" + element.text + "\n";
  for (const auto& child : element.children) all += shown(child);
  return all;
}

// GoogleTest makes a new fixture for each test, so the folder, the executor and the counters start
// afresh. The windows are locals of the tests and go before these members do, which the lambdas
// made in open() count on: they reach ran_, look_ and the counters through `this`.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_ / "castle"); }

  std::unique_ptr<Companion> open() {
    Services services{.executor = executor_, .clock = clock_};
    // Records the action and answers with look_ as it stands when the job runs, not as it stood
    // when the window opened. A test that wants ships or an agent in the first look has to set
    // look_ before idle().
    services.run = [this](const fs::path&, const work::Action& action, const work::Follow&) {
      ran_.push_back(action);
      work::Outcome outcome;
      outcome.look = look_;
      return outcome;
    };
    services.on_ossel = [](const fs::path&) { return false; };
    services.compare_work = [](const fs::path&) { return work::Or<std::vector<verbs::versions::Changed>>{}; };
    services.watch = false;
    Companion::Hooks hooks;
    hooks.front = [this] { ++fronted_; };
    hooks.leave = [this] { ++left_; };
    auto window = std::make_unique<Companion>(folder_ / "castle", games::Games::kept_in(folder_ / "games"), std::move(hooks),
                                              std::move(services));
    // The dialog widths checked below rest on this number: 1000 - 32 leaves 968, which is above
    // the cap of 760, so the wide dialog comes out at 760.
    window->handle(resize(1000));
    return window;
  }
  static ui::Event resize(int width) {
    ui::Event event;
    event.type = ui::Event::Type::Resize;
    event.value = std::to_string(width);
    return event;
  }
  void run_all() {
    // The loop ends when run_job() finds nothing more to run, so work that was waiting behind
    // another job is run in the same call.
    while (executor_.run_job()) {
    }
  }
  // The window idle after its first look.
  std::unique_ptr<Companion> idle() {
    // Afterwards ran_ holds exactly one action, the first look, which is what the checks for a
    // size of 1 count on. A test that needs that look still under way calls open() instead.
    auto window = open();
    run_all();
    return window;
  }
  static std::string frame(Companion& window) { return shown(window.render()); }

  testing::ScratchFolder folder_;
  ui::ManualExecutor executor_;
  ui::ManualClock clock_;
  verbs::Status look_{};
  std::vector<work::Action> ran_;
  int fronted_ = 0, left_ = 0;
};

// What is still going on, in its order of precedence, named by the
// leaving dialog's title.
TEST_F(Dialogs, EveryActivityNamesItsLeavingTitle) {
  const struct {
    work::Action action;
    const char* title;
  } actions[] = {
      {work::GettingLatest{}, "Still getting the latest…"}, {work::Introducing{}, "Still noting who you are…"},
      {work::Starting{}, "Still starting…"},                {work::Saving{}, "Still saving…"},
      {work::SortingClash{}, "Still sorting out the clash…"}, {work::Shipping{}, "Still shipping…"},
      {work::TakingBack{}, "Still taking it back…"},        {work::BackingOut{}, "Still backing out…"},
      {work::Holding{}, "Still holding…"},                  {work::LettingGo{}, "Still letting go…"},
      {work::Connecting{}, "Still connecting to GitHub…"},  {work::BringingBack{}, "Still bringing it back…"},
      {work::FillingIn{}, "Still downloading files…"},      {work::Releasing{}, "Still releasing…"},
      {work::PuttingBack{}, "Still putting the channel back…"}, {work::Bridging{}, "Still telling editors…"},
  };
  for (const auto& [action, title] : actions) {
    SCOPED_TRACE(title);
    auto window = open();
    // A look runs and the action waits behind it: the waiting one counts.
    window->run_in_turn("x", {action});
    // A dialog task is now going on beside the action, yet the title below is the action's: work
    // ranks ahead of tasks, whichever of the two was noted last.
    window->busy_with("making");
    EXPECT_FALSE(window->may_close());
    EXPECT_NE(frame(*window).find(std::string("dialog-0-title=") + title), std::string::npos);
    executor_.run_job();  // the look ends and the action runs
    EXPECT_EQ(window->unfinished(), std::string(work::activity(action)));
    // The executor is shared by all the rounds. Emptying it here makes the single run_job() of the
    // next round end that round's look and not a job left over from this one.
    run_all();
  }
  const struct {
    const char* word;
    const char* title;
  } tasks[] = {{"making", "Still making the game…"}, {"joining", "Still joining the game…"},
               {"moving", "Still moving the game…"}, {"playing", "Still bringing the game up to date…"}};
  for (const auto& [word, title] : tasks) {
    auto window = idle();
    window->busy_with(word);
    // A second task joins the first and must not take over the title. In the "moving" round the
    // same word is simply given twice.
    window->busy_with("moving");
    EXPECT_FALSE(window->may_close());
    EXPECT_NE(frame(*window).find(std::string("dialog-0-title=") + title), std::string::npos) << "the first task is named";
  }
  auto window = open();
  EXPECT_TRUE(window->may_close()) << "a quiet look never holds the window";
  window->run_in_turn("ship", {work::Shipping{}});
  EXPECT_FALSE(window->may_close()) << "a look runs, a ship waits";
  EXPECT_NE(frame(*window).find("=Still shipping…"), std::string::npos);
}

// may_close() does more than answer: when it refuses, it shows the leaving dialog, sets
// leaving_shown and calls the front hook. Two refusals therefore give fronted_ == 2 but one
// dialog. The leave hook is a separate matter, and the end of the save must not call it.
TEST_F(Dialogs, ACloseDuringASaveAsksOnceAndTheSavesEndAnswersIt) {
  auto window = idle();
  window->run_in_turn("save", {work::Saving{}});
  EXPECT_FALSE(window->may_close());
  EXPECT_FALSE(window->may_close());
  EXPECT_EQ(window->dialog_layer().size(), 1u) << "a second close opens no second dialog";
  EXPECT_EQ(fronted_, 2) << "each close brings the window forward";
  run_all();
  EXPECT_TRUE(window->dialog_layer().empty()) << "nothing left to cut short: the dialog closes by itself";
  EXPECT_FALSE(window->state().leaving_shown);
  EXPECT_TRUE(window->may_close());
  EXPECT_EQ(left_, 0) << "the window never closes by itself";
}

// Whichever way the dialog goes, leaving_shown has to be reset with it; a flag left standing would
// make the next may_close() refuse without asking anything. The task "making" stays busy through
// the first half, so each new close has a reason to ask.
TEST_F(Dialogs, KeepOpenQuitAnywayAndAnEndingTask) {
  auto window = idle();
  window->busy_with("making");
  EXPECT_FALSE(window->may_close());
  window->handle(click("keep-open"));
  EXPECT_TRUE(window->dialog_layer().empty());
  EXPECT_FALSE(window->state().leaving_shown);
  EXPECT_FALSE(window->may_close()) << "a later close asks again";
  EXPECT_EQ(window->dialog_layer().size(), 1u);
  window->handle(key("", "Escape"));
  EXPECT_FALSE(window->state().leaving_shown) << "however it closes, the flag goes with it";
  EXPECT_FALSE(window->may_close());
  // Quitting goes through the leave hook, so the test sees it as a count; the window object itself
  // is still there and is used further down.
  window->handle(click("quit-anyway"));
  EXPECT_EQ(left_, 1);

  // A dialog task ends while the leaving dialog stands: it closes, even
  // though a work action still runs.
  window->run_in_turn("save", {work::Saving{}});
  window->done_with("making");
  EXPECT_TRUE(window->dialog_layer().empty());
  EXPECT_FALSE(window->state().leaving_shown);
  EXPECT_FALSE(window->may_close()) << "the save still runs";
}

TEST_F(Dialogs, TheLeavingTitleFollowsWhatIsGoingOnAndKeepsTheWordItOpenedWith) {
  auto window = idle();
  // Both actions go in with one call and run one after the other. A single run_job() ends the save
  // and leaves the ship running, and the next frame has to name the ship without the dialog being
  // opened again.
  window->run_in_turn("save", {work::Saving{}, work::Shipping{}});
  EXPECT_FALSE(window->may_close());
  EXPECT_NE(frame(*window).find("=Still saving…"), std::string::npos);
  executor_.run_job();  // the save ends, the ship begins
  EXPECT_NE(frame(*window).find("=Still shipping…"), std::string::npos);
}

TEST_F(Dialogs, AConfirmationQueuesItsWorkOnlyOnOkUnderTheAskingId) {
  verbs::Ship ship;
  ship.id = "abc";
  ship.author = "Bea";
  ship.subject = "Bridge";
  ship.parents = {"p"};
  // Put into look_ before the window opens, so the first look brings the ship in and its row gets
  // the id "take-back-0".
  look_.ships.push_back(ship);
  auto window = idle();
  window->handle(click("take-back-0"));
  ASSERT_EQ(window->dialog_layer().size(), 1u);
  EXPECT_NE(frame(*window).find("dialog-0-title=Take \"Bridge\" back for everyone?"), std::string::npos);
  window->handle(click("dialog-0-cancel"));
  EXPECT_TRUE(window->dialog_layer().empty());
  EXPECT_EQ(ran_.size(), 1u) << "only the first look ran";
  window->handle(click("take-back-0"));
  window->handle(click("dialog-0-ok"));
  // No job has been run since the click on OK: an action counts as running as soon as the idle
  // window takes it up, so its contents can be read here before the executor carries it out.
  ASSERT_TRUE(window->state().running);
  EXPECT_EQ(std::get<work::TakingBack>(*window->state().running).ship, "abc");
  EXPECT_TRUE(window->is_running_from("take-back-0")) << "the asking button shows itself busy";
  window->back_out();
  EXPECT_TRUE(window->dialog_layer().empty()) << "nothing is asked while work runs";
  run_all();
  // With `own` set there is no question to answer, so LettingGo is running straight after the
  // call. The run_all() before it matters, because the earlier taking back would otherwise still
  // be the running action.
  window->let_go("held-0", {.target = "a.png", .holder = "Me", .holder_work = "Mine", .own = true});
  EXPECT_TRUE(window->dialog_layer().empty()) << "this work's own hold goes at once";
  ASSERT_TRUE(window->state().running);
  EXPECT_TRUE(std::holds_alternative<work::LettingGo>(*window->state().running));
}

TEST_F(Dialogs, ShippingAnAgentsWorkWaitsForTheLookOver) {
  look_.title = "Castle";
  look_.agent = "Quill";
  auto window = idle();
  window->ask_to_ship(false);
  ASSERT_EQ(window->dialog_layer().size(), 1u);
  EXPECT_NE(frame(*window).find("look-over="), std::string::npos);
  const auto ship_it = [&] {
    const std::string all = frame(*window);
    return all.find("ship-it=Ship it") != std::string::npos;
  };
  EXPECT_TRUE(ship_it());
  const ui::Element drawn = window->render();
  // The path goes from the last child of the root, to its first child, to that one's second child,
  // which is the dialog box carrying the width. `drawn` has to stay a named value, because this
  // reference points into it.
  const ui::Element& dialog = drawn.children.back().children.at(0).children.at(1);
  EXPECT_EQ(dialog.attrs.at("width"), "760") << "min(760, W - 32) with W = 1000";
  window->handle(click("ship-it"));
  EXPECT_EQ(window->dialog_layer().size(), 1u) << "not looked over: nothing ships";
  // The comparison is a job of its own, started by opening the dialog. Until it has run and
  // "looked" has been clicked, the click on "ship-it" leaves the dialog standing.
  executor_.run_job();  // the comparison comes back
  window->handle(click("looked"));
  // The blanks at both ends are there to be trimmed: the queued message is "The castle gate".
  // Enter in the title field ships just as the button does.
  window->handle(typed("ship-title", "  The castle gate  "));
  window->handle(key("ship-title", "Enter"));
  EXPECT_TRUE(window->dialog_layer().empty());
  ASSERT_TRUE(window->state().running);
  const auto& shipping = std::get<work::Shipping>(*window->state().running);
  EXPECT_EQ(shipping.message, "The castle gate");
  EXPECT_TRUE(shipping.looked);
}

TEST_F(Dialogs, ReleaseAndMirrorDialogsQueueTheirWork) {
  auto window = idle();
  window->release();
  EXPECT_TRUE(window->dialog_layer().empty()) << "without a release setting there is nothing to release";
  window->ask_to_ship(false);
  ASSERT_EQ(window->dialog_layer().size(), 1u);
  EXPECT_EQ(frame(*window).find("ship-release"), std::string::npos) << "no release setting, no release choice";
  const ui::Element drawn = window->render();
  // With no agent in the look there is nothing to look over, and the dialog keeps to 440 where the
  // one for an agent's work took 760.
  EXPECT_EQ(drawn.children.back().children.at(0).children.at(1).attrs.at("width"), "440");
  window->handle(click("ship-not-now"));
  EXPECT_TRUE(window->dialog_layer().empty());
  EXPECT_EQ(ran_.size(), 1u);
}

TEST_F(Dialogs, AJoinThatMetAProblemOffersToTryTheDownloadAgain) {
  fs::create_directories(folder_ / "joined");
  // Kind 3 gets a way past the problem, a "Try again" that queues FillingIn; kind 7 gets none. The
  // message is shown for both.
  for (const std::uint8_t kind : {3, 7}) {
    auto window = idle();
    work::Problem problem;
    problem.message = "The large files did not all come.";
    problem.kind = kind;
    window->open_joined(folder_ / "joined", problem);
    ASSERT_TRUE(window->state().problem);
    EXPECT_EQ(window->state().problem->message, problem.message);
    // Without Git LFS another try fails the same way.
    EXPECT_EQ(window->state().way_past.has_value(), kind != 7);
    if (kind != 7) {
      EXPECT_EQ(window->state().way_past->label, "Try again");
      EXPECT_TRUE(std::holds_alternative<work::FillingIn>(window->state().way_past->action));
    }
  }
}

// A view shown over the window: drawn in its frame, handed the events of
// its elements (the topmost first), and told when its dialog closes.
class Counter final : public views::DialogView {
 public:
  explicit Counter(std::string id) : id_(std::move(id)) {}
  ui::DialogFrame frame() override {
    ui::DialogFrame frame;
    // The count is part of the title, so a frame reading "high 2" proves that the window asked the
    // view again after the clicks and did not keep an older drawing.
    frame.title = id_ + " " + std::to_string(clicks);
    frame.body = ui::button(id_ + "-go", "Go");
    return frame;
  }
  bool handle(const ui::Event& event) override {
    // Answering false passes the event on to the view beneath. That is how a click on "low-go"
    // gets past "high", which lies on top, and reaches "low".
    if (event.type != ui::Event::Type::Click || event.id != id_ + "-go") return false;
    ++clicks;
    return true;
  }
  void closed() override { ++closings; }
  int clicks = 0;
  int closings = 0;

 private:
  std::string id_;
};

TEST_F(Dialogs, AViewOverTheWindowTakesItsEventsAndHearsItsClose) {
  auto window = idle();
  // The test shares ownership of both views, so their counts can still be read after the window
  // has let go of them.
  auto low = std::make_shared<Counter>("low");
  auto high = std::make_shared<Counter>("high");
  window->host().show(low);
  window->host().show(high);
  ASSERT_EQ(window->dialog_layer().size(), 2u);
  window->handle(click("low-go"));
  window->handle(click("high-go"));
  window->handle(click("high-go"));
  EXPECT_EQ(low->clicks, 1);
  EXPECT_EQ(high->clicks, 2);
  EXPECT_NE(frame(*window).find("high 2"), std::string::npos) << "drawn afresh from the view";
  // Closed by identity and not by position: the lower view goes while the upper one stays, and
  // only the closed one is told. Escape then takes the view that is left.
  window->host().close(*low);
  EXPECT_EQ(low->closings, 1);
  EXPECT_EQ(window->views_shown().size(), 1u);
  window->handle(key("", "Escape"));
  EXPECT_EQ(high->closings, 1) << "however it closes";
  EXPECT_TRUE(window->views_shown().empty());
  window->handle(click("high-go"));
  EXPECT_EQ(high->clicks, 2) << "a closed view hears nothing";
}

}  // namespace
}  // namespace tarnel::app::window
