// The window's frame, keys, work panel, file lists and games menu, drawn
// from states made with a hand-run executor: each check reads the element
// tree by id, or what a click or a keystroke queued or opened.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/ui/kit.h"
#include "app/window/appearance.h"
#include "app/window/companion.h"
#include "app/window/notice.h"
#include "app/window/overlap.h"
#include "app/window/question.h"
#include "support/events.h"
#include "support/scratch_folder.h"
#include "support/tree.h"

namespace tarnel::app::window {
namespace {

namespace fs = std::filesystem;

using tree::find;
using tree::text_of;
using tree::disabled;

using tarnel::app::events::click;
using tarnel::app::events::key;
using tarnel::app::events::typed;

verbs::TeamWork team_work(std::string title, std::string author, std::vector<verbs::Overlap> overlaps = {}) {
  verbs::TeamWork work;
  // The branch is put together first because the next two lines move both strings away; done after
  // them, it would be built from moved-from values. "Towers" by "Bea" gives "Bea/Towers".
  work.branch = author + "/" + title;
  work.title = std::move(title);
  work.author = std::move(author);
  work.overlaps = std::move(overlaps);
  return work;
}

verbs::locks::Lock lock(std::string target, std::string work, std::string owner) {
  verbs::locks::Lock out;
  out.target = std::move(target);
  out.work = std::move(work);
  out.owner = std::move(owner);
  return out;
}

// A missing total stands for a size that is not known, which is different from a total of 0. The
// number of files goes into both the done and the total field, so files never read as half done.
context::Progress report(std::optional<std::uint64_t> total, std::uint64_t done, bool sending = false,
                         std::uint64_t files = 0) {
  context::Progress out;
  out.total = total;
  out.bytes_done = done;
  out.sending = sending;
  out.files_done = files;
  out.files_total = files;
  return out;
}

// The state most tests start from: a work with a title, online, nothing behind, no clashes,
// nothing unsaved. Tests change the one thing they are about. The branch stays "ada/castle-walls"
// whatever title is given, and the locks in the file menu test are matched against it.
verbs::Status working(std::string title = "Castle walls") {
  verbs::Status status;
  status.name = "Ada Lovelace";
  status.title = std::move(title);
  status.branch = "ada/castle-walls";
  status.online = true;
  return status;
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_ / "castle"); }

  // A window on the castle whose looks answer `look` (none: no look at
  // all), with `connected` as the last look says.
  std::unique_ptr<Companion> open(std::optional<verbs::Status> look, bool connected = true,
                                  std::optional<fs::path> game = std::nullopt) {
    Services services{.executor = executor_, .clock = clock_};
    // `look` and `connected` are copied into the lambda because the window outlives this call and
    // goes on using it. Every later action therefore answers the same look, so a status does not
    // change by itself after a save or a ship.
    services.run = [this, look, connected](const fs::path&, const work::Action& action, const work::Follow&) {
      ran_.push_back(action);
      work::Outcome outcome;
      outcome.look = look;
      outcome.connected = connected;
      return outcome;
    };
    // Read from the fixture whenever the window asks, so a test sets hosted_ before it opens the
    // window.
    services.on_ossel = [this](const fs::path&) { return hosted_; };
    services.watch = false;
    // The window gets a pointer to the fixture's own Mute, which lets a test read mute_.muted
    // after clicking the menu entry.
    services.mute = &mute_;
    Companion::Hooks hooks;
    hooks.pick_folder = [this] { ++picked_; };
    hooks.show_path = [this](const fs::path& path, bool) { shown_.push_back(path); };
    // An empty path opens no game at all.
    std::optional<fs::path> opened = game ? game : std::optional(castle());
    if (opened->empty()) opened.reset();
    auto window = std::make_unique<Companion>(opened, games_, std::move(hooks),
                                              std::move(services));
    run_all();
    // The first look has run by now and is dropped from the record, so ran_ holds only what the
    // test itself set going.
    ran_.clear();
    return window;
  }
  fs::path castle() const { return folder_ / "castle"; }

  void run_all() {
    while (executor_.run_job()) {
    }
  }

  // What a window queued last: the asking button and the action's number.
  static std::pair<std::string, int> queued(const Companion& window) {
    const State& state = window.state();
    const work::Action* action = !state.queue.empty() ? &state.queue.back() : state.running ? &*state.running : nullptr;
    return {state.asked_by.value_or("<none>"), action ? work::tag(*action) : -1};
  }

  // Members are made in the order they are declared, and games_ and mute_ take their paths from
  // this folder, so it has to stay above them.
  testing::ScratchFolder folder_;
  ui::ManualExecutor executor_;
  ui::ManualClock clock_;
  games::Games games_ = games::Games::kept_in(folder_ / "games");
  mute::Mute mute_ = mute::Mute::kept_in(folder_ / "notifications");
  bool hosted_ = false;
  // Holds actions that were carried out, in order. An action that is only waiting is not in it
  // yet; queued() is there for those.
  std::vector<work::Action> ran_;
  int picked_ = 0;
  std::vector<fs::path> shown_;
};

TEST(Keys, SevenKeystrokesBindTheSixActionsInTheWindowsContext) {
  // Compared as a list, so the order of the bindings is checked too. It matters for LookAgain,
  // which has two keys: the first one found, ctrl-r, is the one shown on tips.
  std::vector<std::pair<std::string, keys::Action>> bound;
  for (const auto& binding : keys::bindings()) {
    EXPECT_EQ(binding.context, "Tarnel");
    bound.emplace_back(binding.keystroke, binding.action);
  }
  using A = keys::Action;
  EXPECT_EQ(bound, (std::vector<std::pair<std::string, keys::Action>>{{"ctrl-s", A::Save},
                                                                      {"ctrl-shift-s", A::ShipWork},
                                                                      {"ctrl-shift-l", A::GetLatest},
                                                                      {"ctrl-r", A::LookAgain},
                                                                      {"f5", A::LookAgain},
                                                                      {"ctrl-o", A::OpenFolder},
                                                                      {"ctrl-n", A::NewGame}}));
  EXPECT_FALSE(keys::bound("ctrl-s", "Elsewhere"));
  EXPECT_EQ(keys::keystroke_for(A::LookAgain), "ctrl-r") << "the first of its two";
  // The page sends the key as the keyboard names it, with shift in it.
  EXPECT_EQ(keys::keystroke_of(key("", "S", true, true)), "ctrl-shift-s");
  EXPECT_EQ(keys::keystroke_of(key("", "F5")), "f5");
  EXPECT_EQ(ui::shown_keys("ctrl-shift-l"), "Ctrl+Shift+L");
  // A keymap entry with arguments still gives the plain action.
  EXPECT_EQ(keys::build("tarnel::Save", Json::obj({{"message", Json::str("x")}})), A::Save);
  EXPECT_EQ(keys::build("tarnel::Nothing", Json::obj({})), std::nullopt);
  std::set<std::string> names;
  for (const auto& named : keys::actions()) names.insert(std::string(named.name));
  // Seven keystrokes but six names, since ctrl-r and f5 share one action. The set would also
  // shrink if two actions were given the same name.
  EXPECT_EQ(names.size(), 6u);
  EXPECT_TRUE(names.contains("tarnel::ShipWork"));
}

// Each action, on each kind of state, queues under its button's id, opens
// its dialog, or does nothing.
TEST_F(Frame, EachKeystrokeActsOnlyWhenItsGuardHolds) {
  struct Case {
    const char* what;
    keys::Action action;
    // A function and not a value, so each row builds its own status when its turn comes, and a row
    // can also answer that there is none.
    std::function<std::optional<verbs::Status>()> look;
    bool connected;
    std::string asked;  // the asking button queued, or "<none>"
    std::optional<Opening::Dialog> dialog;
  };
  // Turns a small change into a function that starts from working(), applies the change and hands
  // the result back. `change` is captured by copy because the returned function is called later,
  // in the loop over the cases.
  auto with = [](auto change) {
    return [change] {
      verbs::Status status = working();
      change(status);
      return std::optional(status);
    };
  };
  auto plain = with([](verbs::Status&) {});
  auto clashing = with([](verbs::Status& s) { s.clashes = {ConflictEntry{.path = "a.txt"}}; });
  auto no_work = with([](verbs::Status& s) { s.title.reset(); });
  auto behind = with([](verbs::Status& s) { s.behind = {{"Bea", "A level"}}; });
  auto behind_clashing = with([](verbs::Status& s) {
    s.behind = {{"Bea", "A level"}};
    s.clashes = {ConflictEntry{.path = "a.txt"}};
  });
  auto none = [] { return std::optional<verbs::Status>(); };
  using A = keys::Action;
  using D = Opening::Dialog;
  // The rows come in pairs that differ in one condition, so a failure points at one guard. Saving
  // during a clash still saves, but under "save-clash". Shipping queues nothing and opens a
  // dialog. Getting the latest needs three things at once: a connection, something shipped and no
  // clash.
  const Case cases[] = {
      {"save with work", A::Save, plain, true, "save", {}},
      {"save during a clash", A::Save, clashing, true, "save-clash", {}},
      {"save with no work", A::Save, no_work, true, "<none>", {}},
      {"save with no status", A::Save, none, true, "<none>", {}},
      {"ship", A::ShipWork, plain, true, "<none>", D::Ship},
      {"ship unconnected", A::ShipWork, plain, false, "<none>", {}},
      {"ship with no work", A::ShipWork, no_work, true, "<none>", {}},
      {"latest", A::GetLatest, behind, true, "catch-up", {}},
      {"latest, nothing shipped", A::GetLatest, plain, true, "<none>", {}},
      {"latest during a clash", A::GetLatest, behind_clashing, true, "<none>", {}},
      {"latest unconnected", A::GetLatest, behind, false, "<none>", {}},
      {"look", A::LookAgain, plain, true, "look", {}},
      {"look with no status", A::LookAgain, none, false, "look", {}},
      {"new game", A::NewGame, plain, true, "<none>", D::NewGame},
  };
  for (const auto& c : cases) {
    auto window = open(c.look(), c.connected);
    window->act(c.action);
    EXPECT_EQ(queued(*window).first, c.asked) << c.what;
    if (c.dialog) {
      ASSERT_EQ(window->dialogs_asked().size(), 1u) << c.what;
      EXPECT_EQ(window->dialogs_asked()[0].dialog, *c.dialog) << c.what;
    } else {
      EXPECT_TRUE(window->dialogs_asked().empty()) << c.what;
    }
  }
}

TEST_F(Frame, OpenFolderAndNewGameWaitForQuietWork) {
  auto window = open(working());
  // A look lets both in.
  window->run_in_turn(std::nullopt, {work::Looking{}});
  window->act(keys::Action::OpenFolder);
  window->act(keys::Action::NewGame);
  EXPECT_EQ(picked_, 1);
  EXPECT_EQ(window->dialogs_asked().size(), 1u);
  run_all();
  ran_.clear();
  // A save does not; nor does a second Enter while it runs.
  window->handle(typed("message", "first"));
  window->handle(key("message", "Enter"));
  ASSERT_TRUE(window->is_running_from("save"));
  window->handle(key("message", "Enter"));
  window->act(keys::Action::OpenFolder);
  window->act(keys::Action::NewGame);
  EXPECT_EQ(picked_, 1);
  // dialogs_asked() still holds the one request from the first half, so an unchanged size of 1
  // means the second press was turned away. The same goes for picked_.
  EXPECT_EQ(window->dialogs_asked().size(), 1u);
  run_all();
  ASSERT_EQ(ran_.size(), 1u) << "one save for two Enters";
  EXPECT_EQ(std::get<work::Saving>(ran_[0]).message, "first");
}

// The page shows no frame with an id twice in it, so a dialog that repeats
// one freezes the window for as long as it is up.
TEST_F(Frame, ANewGameAskedAgainWhileItsDialogIsUpOpensNoSecond) {
  auto window = open(working());
  window->act(keys::Action::NewGame);
  // The keystroke and the menu entry are two ways to the same dialog. The second one must notice
  // that the view is already up.
  window->handle(click("new-game"));
  ASSERT_EQ(window->views_shown().size(), 1u);
  EXPECT_EQ(ui::repeated_ids(window->render()), std::vector<std::string>{}) << "nor does the dialog repeat the title bar's";
  window->handle(key("", "Escape"));
  EXPECT_TRUE(window->views_shown().empty());
  window->act(keys::Action::NewGame);
  EXPECT_EQ(window->views_shown().size(), 1u) << "and it opens again once closed";
}

TEST_F(Frame, NoDialogRepeatsAnIdOfTheWindowBeneath) {
  using D = Opening::Dialog;
  verbs::Status status = working();
  status.behind = {{"Bea", "A level"}};
  for (const D dialog : {D::NewGame, D::JoinGame, D::AdoptGame, D::MoveGame, D::PlayGame, D::Account, D::Team, D::Ship,
                         D::Mirror, D::Release, D::HoldScene, D::FileHistory, D::Clash, D::SetUp, D::Invite}) {
    // A new window for each dialog, so an id found twice comes from that dialog and the window
    // beneath it, not from two dialogs lying over each other.
    auto window = open(status);
    window->open_dialog({.dialog = dialog, .path = "mine.txt"});
    // repeated_ids() gives back the ids themselves, so a failure prints which ones clash; the
    // number added is the dialog's place in its enum.
    EXPECT_EQ(ui::repeated_ids(window->render()), std::vector<std::string>{}) << static_cast<int>(dialog);
  }
}

TEST_F(Frame, KeyEventsFromThePageReachTheirActions) {
  verbs::Status status = working();
  status.behind = {{"Bea", "A level"}};
  auto window = open(status);
  window->handle(key("", "L", true, true));
  EXPECT_EQ(queued(*window), (std::pair<std::string, int>{"catch-up", 1}));
  // Ends the first action, so the next key meets an idle window and queued() shows what that key
  // alone did.
  run_all();
  // The key comes from inside the message field and still starts a look: typing in a field does
  // not take the window's keys away.
  window->handle(key("message", "F5"));
  EXPECT_EQ(queued(*window), (std::pair<std::string, int>{"look", 0}));
  run_all();
  // Enter in the save message saves under "save", even with a modifier.
  window->handle(key("message", "Enter", true));
  EXPECT_EQ(queued(*window), (std::pair<std::string, int>{"save", 4}));
}

TEST(NoticeCard, TheFirstCharacterMarksTheLine) {
  using M = Marked::Mark;
  // Blanks at the front are dropped, then the mark, then any blank after it. "!Held by Bea" shows
  // that the blank after the mark may be missing. A line with no mark loses its leading blanks as
  // well.
  const std::pair<const char*, Marked> cases[] = {
      {"  \u2713 Saved 2 files", {M::Done, "Saved 2 files"}},
      {"\u2717 Not sent", {M::Failed, "Not sent"}},
      {"!Held by Bea", {M::Warning, "Held by Bea"}},
      {"\u2022 Nothing new", {M::Info, "Nothing new"}},
      {"  plain words", {M::None, "plain words"}},
      {"", {M::None, ""}},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(marked(line), want) << line;

  const ui::Element card = notice_card("said", {"\u2713 one\n! two", "three"});
  ASSERT_EQ(card.children.size(), 3u) << "every line of every text, in order";
  EXPECT_EQ(text_of(card, "said-text-0"), "one");
  EXPECT_EQ(find(card, "said-mark-1")->attrs.at("icon"), "triangle-alert");
  EXPECT_EQ(text_of(card, "said-line-2"), "three");
}

TEST_F(Frame, TheNameShowsBesideTheAvatarFrom460Pixels) {
  auto window = open(working());
  // 459 and 460 lie on either side of the limit: the name is hidden below 460 and shown from 460
  // on. The avatar and the game's name do not depend on the width.
  for (const auto& [width, named] : {std::pair{459, false}, {460, true}, {900, true}}) {
    window->set_width(width);
    const ui::Element header = window->draw_header();
    EXPECT_TRUE(find(header, "me-avatar")) << width;
    EXPECT_EQ(find(header, "me-name") != nullptr, named) << width;
    EXPECT_EQ(text_of(header, "games-name"), "castle");
  }
  verbs::Status nameless = working();
  nameless.name.clear();
  EXPECT_FALSE(find(open(nameless)->draw_header(), "who")) << "no name, no avatar";
}

TEST_F(Frame, WithNoFolderTheTitleIsTheProductsAndLookingIsOff) {
  auto window = open(std::nullopt, false, fs::path());
  ASSERT_FALSE(window->folder());
  const ui::Element root = window->render();
  EXPECT_EQ(text_of(root, "title"), "Tarnel");
  EXPECT_FALSE(find(root, "games"));
  EXPECT_TRUE(disabled(root, "look"));
  EXPECT_TRUE(find(root, "standing")->children.empty());
  EXPECT_EQ(find(root, "look-tip")->attrs.at("keys"), "Ctrl+R");
  EXPECT_EQ(root.attrs.at("context"), "Tarnel");
  // The click is handed in although the button is drawn disabled. Nothing may run, so the guard
  // has to be in the handling too and not just in the drawing.
  window->handle(click("look"));
  EXPECT_FALSE(window->state().running);
}

TEST_F(Frame, TheFooterTellsTheStandingOrWhatRuns) {
  struct Case {
    const char* what;
    std::function<void(verbs::Status&)> change;
    bool connected;
    bool hosted;
    std::string text;
  };
  // The rows follow the order in which the footer decides. No connection wins over everything,
  // even with ships waiting; then an unreached server; then the number of ships; and with none of
  // these, "Up to date." The hosted row differs from the GitHub one only in the name it gives.
  const Case cases[] = {
      {"no remote, unreached too", [](verbs::Status& s) { s.online = false; s.behind = {{"a", "b"}}; }, false, false,
       "Only on this computer."},
      {"unreached wins over ships", [](verbs::Status& s) { s.online = false; s.behind = {{"a", "b"}}; }, true, false,
       "GitHub could not be reached. This is what was known last time."},
      {"hosted, unreached", [](verbs::Status& s) { s.online = false; }, true, true,
       "Tarnel could not be reached. This is what was known last time."},
      {"one ship", [](verbs::Status& s) { s.behind = {{"a", "b"}}; }, true, false, "1 new ship to bring in."},
      {"two ships", [](verbs::Status& s) { s.behind = {{"a", "b"}, {"c", "d"}}; }, true, false,
       "2 new ships to bring in."},
      {"up to date", [](verbs::Status&) {}, true, false, "Up to date."},
  };
  for (const auto& c : cases) {
    // Set ahead of open(), which runs the first look. Left at its old value, the GitHub rows and
    // the hosted row would trade names.
    hosted_ = c.hosted;
    verbs::Status status = working();
    c.change(status);
    EXPECT_EQ(text_of(open(status, c.connected)->draw_footer(), "footer-state"), c.text) << c.what;
  }
  hosted_ = false;
  auto window = open(working());
  // A save asked for during a quiet look shows at once, with a spinner.
  window->run_in_turn(std::nullopt, {work::Looking{}});
  // The save waits behind the look and has not begun, yet the footer already says "Saving…": what
  // was asked for ranks above a quiet look that happens to be running.
  window->run_in_turn("save", {work::Saving{}});
  ui::Element footer = window->draw_footer();
  EXPECT_EQ(text_of(footer, "doing"), "Saving…");
  EXPECT_TRUE(find(footer, "doing-spinner"));
  run_all();
  // Called on a window with nothing left to run, so the "Looking…" below can come from this edit
  // alone.
  window->edited({"a.txt"});
  EXPECT_EQ(text_of(window->draw_footer(), "doing"), "Looking…") << "a claim alone reads as a look";
}

TEST_F(Frame, ProgressShowsABarOnlyForDownloads) {
  struct Case {
    context::Progress report;
    std::optional<std::string> bar;
    std::string said;
  };
  // A total of 0 counts as finished, which also avoids dividing by zero. 1,000,000 of 4,000,000 is
  // 25.0. 5,000 of 1,000 would be 500 and is held at 100.0. With no total there is nothing to
  // measure against: no bar, just the amount sent.
  const Case cases[] = {
      {report(0, 0), "100.0", ""},
      {report(4'000'000, 1'000'000), "25.0", ""},
      {report(1'000, 5'000), "100.0", ""},
      {report(std::nullopt, 0, true, 1), std::nullopt, "0 MB sent"},
  };
  for (const auto& c : cases) {
    // Built by hand and not with open(), whose run service ignores the follow it is given. This
    // one keeps it, so the test can send reports itself.
    Services services{.executor = executor_, .clock = clock_};
    work::Follow follow;
    services.run = [&](const fs::path&, const work::Action&, const work::Follow& given) {
      follow = given;
      return work::Outcome{};
    };
    services.on_ossel = [](const fs::path&) { return false; };
    services.watch = false;
    Companion window(castle(), games_, {}, std::move(services));
    // A save waits behind the first look; once it runs, a report comes
    // over its follow as the job's thread would send it.
    window.run_in_turn("save", {work::Saving{}});
    ASSERT_TRUE(executor_.run_job());
    ASSERT_TRUE(window.is_running_from("save"));
    follow(c.report);
    // A report does not change the window at once: it is posted, and the footer shows it after the
    // posted work has been run on the window's side.
    executor_.run_posted();
    const ui::Element footer = window.draw_footer();
    EXPECT_EQ(text_of(footer, "doing"), "Saving…");
    const ui::Element* bar = find(footer, "how-far-bar");
    EXPECT_EQ(bar ? std::optional(bar->attrs.at("value")) : std::nullopt, c.bar);
    EXPECT_TRUE(find(footer, "how-far-said"));
    if (!c.said.empty()) {
      EXPECT_EQ(text_of(footer, "how-far-said"), c.said);
    }
    // `follow` and the window end with this round while executor_ goes on to the next, and the run
    // service writes to `follow` by reference. Work still pending has to be dealt with before they
    // go.
    executor_.settle();
  }
}

TEST_F(Frame, TheWorkPanelShowsTheWorkOrTheStartForm) {
  verbs::Status idle = working();
  // The title decides which half of the panel is drawn. Without one there is the start form and no
  // save or ship button, whatever the list of unsaved files says.
  idle.title.reset();
  idle.unsaved = {"a.txt"};
  idle.unsaved_count = 1;
  ui::Element panel = open(idle)->render();
  EXPECT_EQ(text_of(panel, "work-none"), "Not working on anything");
  EXPECT_TRUE(find(panel, "start") && find(panel, "name"));
  EXPECT_FALSE(find(panel, "save") || find(panel, "ship")) << "no work, no save, even with unsaved files";

  verbs::Status one = working();
  one.changed = {"a.txt"};
  one.unsaved = {"a.txt"};
  // The list names a file but the count is 0, and the count wins: no line about unsaved files.
  // Further down a count of 2 with an empty list does draw the line.
  one.unsaved_count = 0;
  // An agent that is present but empty is not the same as no agent at all. Testing for an empty
  // string in place of a missing value would lose the tag here.
  one.agent = "";
  panel = open(one, false)->render();
  EXPECT_EQ(text_of(panel, "work-title"), "Castle walls");
  EXPECT_EQ(text_of(panel, "not-shipped"), "1 file not shipped yet");
  EXPECT_FALSE(find(panel, "unsaved")) << "a count of zero hides the line";
  EXPECT_TRUE(find(panel, "made-with")) << "an empty agent still shows the tag";
  EXPECT_TRUE(disabled(panel, "ship"));
  EXPECT_FALSE(disabled(panel, "save"));
  EXPECT_EQ(text_of(panel, "ship-hint"), "Shipping sends work to GitHub, and this game is not connected to it yet.");
  EXPECT_EQ(find(panel, "save-tip")->attrs.at("keys"), "Ctrl+S");

  verbs::Status three = working();
  three.changed = {"a.txt", "b.txt", "c.txt"};
  three.unsaved_count = 2;
  auto window = open(three);
  panel = window->render();
  EXPECT_EQ(text_of(panel, "not-shipped"), "3 files not shipped yet");
  EXPECT_EQ(text_of(panel, "unsaved-text"), "2 files have changes that are not saved.");
  EXPECT_EQ(text_of(panel, "ship-hint"), "When it is finished, ship it: it becomes part of the game for everyone.");
  // Busy only for its own id.
  window->run_in_turn("save-clash", {work::Saving{}});
  EXPECT_FALSE(disabled(window->render(), "save"));
  run_all();
  window->handle(click("save"));
  EXPECT_TRUE(disabled(window->render(), "save"));
}

TEST_F(Frame, TeammatesOverlapsBecomeRowsAndSameLines) {
  // The first flag says the same lines are changed, the second that the file cannot be combined.
  // a.txt has only the second and still reads as combining; b.txt has only the first and warns;
  // c.png has both and gets the stronger words.
  const verbs::TeamWork bea = team_work("Towers", "Bea", {{"a.txt", false, true}, {"b.txt", true, false}, {"c.png", true, true}});
  const auto rows = overlap_rows({bea});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Shared{"a.txt", "Bea is editing other parts of it, for \"Towers\": the two will combine", false}))
      << "cannot-be-combined counts only where the lines meet";
  EXPECT_EQ(rows[1].said, "Bea is changing the same lines, for \"Towers\"");
  EXPECT_TRUE(rows[1].warn);
  EXPECT_EQ(rows[2].said, "Bea is changing it too, for \"Towers\", and it cannot be combined");
  EXPECT_EQ(clash_lines({bea}).size(), 2u) << "different parts call for no attention";
  EXPECT_TRUE(clash_lines({team_work("Doors", "Cy", {{"a.txt", false, false}})}).empty());

  verbs::Status status = working();
  // a.txt is named first, but b.txt is the one with the same lines changed, so it has to come out
  // on top of the list. c.png is not among these files and still counts as one of the two lines in
  // "same-lines".
  status.changed = {"a.txt", "b.txt"};
  status.team = {bea};
  const ui::Element panel = open(status)->render();
  ASSERT_TRUE(find(panel, "same-lines"));
  EXPECT_EQ(find(panel, "same-lines")->children.size(), 2u);
  // The warned file leads.
  EXPECT_EQ(find(panel, "files-mine")->children[0].id, "file-mine-b.txt-area");
}

TEST(FileList, WarnedThenUnsavedThenTouchedThenAsGiven) {
  // warned.txt has one row without a warning and one with, and the one is enough to lead. both.txt
  // comes before unsaved.txt, though given after it, because a teammate touches it as well.
  // plain.txt and Touched.txt have nothing to set them apart and keep their given order.
  FileList list{.name = "mine",
                .paths = {"plain.txt", "touched.txt", "unsaved.txt", "both.txt", "warned.txt", "Touched.txt"},
                .rows = {{"touched.txt", "x", false}, {"both.txt", "y", false}, {"warned.txt", "z", false},
                         {"warned.txt", "w", true}},
                .unsaved = {"unsaved.txt", "both.txt"}};
  EXPECT_EQ(ordered(list), (std::vector<std::string>{"warned.txt", "both.txt", "unsaved.txt", "touched.txt", "plain.txt",
                                                     "Touched.txt"}))
      << "case counts: Touched.txt is no teammate's file";
}

TEST_F(Frame, AListShowsFourAndAChipForTheRest) {
  for (const std::size_t count : {4u, 5u}) {
    verbs::Status status = working();
    for (std::size_t i = 0; i < count; ++i) status.changed.push_back("f" + std::to_string(i) + ".txt");
    auto window = open(status);
    ui::Element panel = window->render();
    // Five files give four rows and the chip, which makes five children as well. Four files give
    // four rows and no chip, so a list that just fits is not cut short.
    EXPECT_EQ(find(panel, "files-mine")->children.size(), count == 4 ? 4u : 5u);
    if (count == 4) {
      EXPECT_FALSE(find(panel, "more-mine"));
      continue;
    }
    EXPECT_EQ(text_of(panel, "more-mine"), "and 1 more");
    window->handle(click("more-mine"));
    // The panel is a copy of the tree as it was drawn, so it has to be drawn again to show what
    // the click changed. f4.txt, the fifth file, was hidden before.
    panel = window->render();
    EXPECT_TRUE(find(panel, "file-mine-f4.txt"));
    EXPECT_EQ(text_of(panel, "more-mine"), "Show fewer");
    // A click on a file asks for its history.
    window->handle(click("file-mine-f4.txt"));
    ASSERT_EQ(window->dialogs_asked().size(), 1u);
    EXPECT_EQ(window->dialogs_asked()[0], (Opening{.dialog = Opening::Dialog::FileHistory, .path = "f4.txt"}));
  }
}

TEST_F(Frame, TheFileMenuOffersWhatTheHoldAllows) {
  verbs::Status status = working();
  status.changed = {"free.txt", "mine.txt", "theirs.txt"};
  // The first lock names the same branch as working() does, so it belongs to this work and can be
  // let go. The second names another branch: the file shows its holder, and that entry is
  // disabled.
  status.locks = {lock("mine.txt", "ada/castle-walls", "Ada"), lock("theirs.txt", "bea/towers", "Bea")};
  auto window = open(status);
  ui::Element panel = window->render();
  // Holds `panel` by reference, so it reads whichever tree was drawn into it last.
  auto menu = [&](const std::string& path) { return tree::child_ids(panel, "file-menu-file-mine-" + path); };
  EXPECT_EQ(menu("free.txt"),
            (std::vector<std::string>{"reveal-file-mine-free.txt", "held-file-mine-free.txt", "hold-it-file-mine-free.txt"}));
  EXPECT_EQ(menu("mine.txt").back(), "let-go-it-file-mine-mine.txt");
  EXPECT_EQ(text_of(panel, "held-by-file-mine-theirs.txt-text"), "Held by Bea");
  EXPECT_TRUE(disabled(panel, "held-by-file-mine-theirs.txt"));

  window->handle(click("let-go-it-file-mine-mine.txt"));
  ASSERT_TRUE(window->state().running);
  // This work's own hold needs no confirmation: the action is running right after the click, and
  // it names that one file alone.
  EXPECT_EQ(std::get<work::LettingGo>(*window->state().running).targets, std::vector<std::string>{"mine.txt"});
  // While work other than a look runs, holding cannot be chosen.
  EXPECT_TRUE(disabled(window->render(), "hold-it-file-mine-free.txt"));
  run_all();
  window->render();
  window->handle(click("reveal-file-mine-free.txt"));
  // SetUp makes the castle folder but no files in it, so free.txt is not on the disk and the
  // folder around it is shown.
  EXPECT_EQ(shown_, std::vector<fs::path>{castle()}) << "a file not there shows its nearest folder";

  // Unconnected, the hold is unknown: only the file manager is offered.
  panel = open(status, false)->render();
  EXPECT_EQ(tree::child_ids(panel, "file-menu-file-mine-free.txt"), std::vector<std::string>{"reveal-file-mine-free.txt"});
}

TEST_F(Frame, TheGamesMenuListsGamesThenTheEntriesTheGameAllows) {
  // Two of the games have folder names that differ only in case and lie in different folders, so
  // both must keep a row of their own. The castle, made in SetUp, is the fourth.
  for (const char* name : {"beta", "x/Alpha", "y/alpha"}) fs::create_directories(folder_ / name);
  games_.remember(folder_ / "beta");
  games_.remember(folder_ / "y/alpha");
  games_.remember(folder_ / "x/Alpha");
  games_.remember(castle());
  // The separator at the end makes this path differ, as text, from the one remembered above. The
  // row must still be ticked, so the two cannot be compared letter by letter.
  auto window = open(working(), true, fs::path(castle().string() + "/"));
  ui::Element root = window->render();
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) names.push_back(text_of(root, "game-" + std::to_string(i) + "-text"));
  // Sorted by name and not by when they were remembered: beta went in first and comes out third.
  // The row numbers used further down follow this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "castle"}));
  EXPECT_EQ(find(root, "game-3")->attrs.at("checked"), "true") << "the open game, trailing separator or not";
  EXPECT_EQ(find(root, "game-0")->attrs.at("checked"), "false");
  EXPECT_EQ(text_of(root, "new-game-keys"), "Ctrl+N");
  const auto git_entries = tree::child_ids(root, "games-menu");
  const std::vector<std::string> tail{"games-end", "new-game", "join", "open-folder", "play", "games-actions", "show-folder",
                                      "menu-move", "menu-engine-cache", "forget", "games-computer", "mute", "set-up",
                                      "signed-in-as"};
  // Counted back from the end of the menu, so the number of game rows at the top does not matter,
  // while an entry added, dropped or moved within this tail does.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), git_entries.end() - static_cast<long>(tail.size())))
      << ::testing::PrintToString(git_entries);
  EXPECT_EQ(text_of(root, "signed-in-as-text"), "Tarnel account…");

  // While a save runs: games, new, join, open and forget are off; moving
  // is not offered.
  window->run_in_turn("save", {work::Saving{}});
  root = window->render();
  // Two ways of holding back: these entries stay in the menu but are disabled, while moving
  // disappears from it altogether.
  for (const char* id : {"game-0", "new-game", "join", "open-folder", "forget"}) EXPECT_TRUE(disabled(root, id)) << id;
  for (const char* id : {"play", "show-folder", "mute"}) EXPECT_FALSE(disabled(root, id)) << id;
  EXPECT_FALSE(find(root, "menu-move"));
  run_all();

  // Mute, twice, comes back where it began, and the file follows.
  window->render();
  // The first click has to reach the shared Mute, the file in the scratch folder and the tick in
  // the next frame. The second one turns it back.
  window->handle(click("mute"));
  EXPECT_TRUE(mute_.muted);
  EXPECT_TRUE(fs::exists(folder_ / "notifications"));
  EXPECT_EQ(find(window->render(), "mute")->attrs.at("checked"), "true");
  window->handle(click("mute"));
  EXPECT_FALSE(mute_.muted);

  // A game row opens that game.
  window->render();
  // Row 2 is beta, by the sorted order checked above. The save was run to its end before, since
  // game rows are disabled while it runs.
  window->handle(click("game-2"));
  EXPECT_EQ(window->folder(), folder_ / "beta");
}

TEST_F(Frame, AHostedGameOffersTheTeamAndNeverMoving) {
  hosted_ = true;
  // Opened anew each time, because whether the game is hosted is a matter of hosted_ at the time
  // of opening. The two lists differ in nothing else that was set up.
  const auto hosted = tree::child_ids(open(working())->render(), "games-menu");
  for (const char* id : {"menu-team", "invite", "gutter", "mirror"}) {
    EXPECT_NE(std::ranges::find(hosted, id), hosted.end()) << id;
  }
  EXPECT_EQ(std::ranges::find(hosted, "menu-move"), hosted.end());
  hosted_ = false;
  const auto git = tree::child_ids(open(working())->render(), "games-menu");
  for (const char* id : {"menu-team", "invite", "gutter", "mirror"}) EXPECT_EQ(std::ranges::find(git, id), git.end()) << id;
  // With no status yet, neither moving nor the engine cache.
  const auto first = tree::child_ids(open(std::nullopt)->render(), "games-menu");
  EXPECT_EQ(std::ranges::find(first, "menu-move"), first.end());
  EXPECT_EQ(std::ranges::find(first, "menu-engine-cache"), first.end());
}

// Every button of the frame and the panels, clicked on a state that shows
// it: what it queued or opened.
TEST_F(Frame, ButtonsDoWhatTheirRowSays) {
  struct Case {
    const char* id;
    std::pair<std::string, int> queued;  // the asking button and the action's number, or {"<none>", -1}
    std::optional<Opening::Dialog> dialog;
  };
  using D = Opening::Dialog;
  const Case cases[] = {
      {"look", {"look", 0}, {}},
      {"catch-up", {"catch-up", 1}, {}},
      {"save", {"save", 4}, {}},
      {"start", {"start", 3}, {}},
      {"pick-up-0", {"pick-up-0", 3}, {}},
      {"keep-mine-0", {"keep-mine-0", 5}, {}},
      {"keep-all-theirs", {"keep-all-theirs", 5}, {}},
      {"save-clash", {"save-clash", 4}, {}},
      {"compare-1", {"<none>", -1}, D::Clash},
      {"ship", {"<none>", -1}, D::Ship},
      {"new-game", {"<none>", -1}, D::NewGame},
      {"join", {"<none>", -1}, D::JoinGame},
      {"play", {"<none>", -1}, D::PlayGame},
      {"set-up", {"<none>", -1}, D::SetUp},
      {"signed-in-as", {"<none>", -1}, D::Account},
      {"move-to-ossel", {"<none>", -1}, D::MoveGame},
  };
  // One status that feeds all the rows at once: something shipped for "catch-up", two clashes for
  // the keep and compare buttons, a teammate's work for "pick-up-0", and changed files.
  verbs::Status status = working();
  status.behind = {{"Bea", "A level"}};
  status.clashes = {ConflictEntry{.path = "a.txt"}, ConflictEntry{.path = "b.txt"}};
  status.team = {team_work("Towers", "Bea")};
  status.changed = {"a.txt", "b.txt"};
  status.unsaved = {"a.txt"};
  status.team[0].files = {"a.txt"};
  verbs::Ship ship;
  ship.id = "1";
  ship.author = "Bea";
  ship.parents = {"0"};
  ship.subject = "Doors";
  status.ships = {ship};
  EXPECT_EQ(ui::repeated_ids(open(status)->render()), std::vector<std::string>{});
  for (const auto& c : cases) {
    auto window = open(status);
    // Start starts only a work with a name.
    window->handle(typed("name", "Towers"));
    window->render();
    window->handle(click(c.id));
    EXPECT_EQ(queued(*window), c.queued) << c.id;
    EXPECT_EQ(window->dialogs_asked().empty() ? std::nullopt : std::optional(window->dialogs_asked()[0].dialog), c.dialog)
        << c.id;
  }
  auto window = open(status);
  window->render();
  window->handle(click("compare-1"));
  // Rows are counted from 0, so "compare-1" is the second clash, b.txt. The row and the path must
  // name the same file.
  EXPECT_EQ(window->dialogs_asked()[0].row, 1u);
  EXPECT_EQ(window->dialogs_asked()[0].path, "b.txt");
}

TEST(ProblemBlock, ShowsTheMessageAndOnlyTheDetailsAndHintsItHas) {
  work::Problem bare;
  bare.message = "It did not work.";
  const ui::Element alone = question::problem("join-problem", bare);
  // The message is the one child. Empty parts must not leave an empty element behind.
  ASSERT_EQ(alone.children.size(), 1u) << "empty details and no hints draw nothing";
  EXPECT_EQ(alone.id, "join-problem");
  EXPECT_EQ(text_of(alone, "join-problem-message"), "It did not work.");

  work::Problem full = bare;
  full.details = "fatal: no";
  full.hints = {"Try again.", "Or ask."};
  const ui::Element block = question::problem("file-problem", full);
  EXPECT_EQ(text_of(block, "file-problem-details"), "fatal: no");
  // The ids begin with the name passed in and hints are numbered from 0, so hint 1 is the second.
  // Two blocks with different names can then stand in one frame without sharing an id.
  EXPECT_EQ(text_of(block, "file-problem-hint-1"), "Or ask.");
  EXPECT_TRUE(ui::repeated_ids(block).empty());
}

TEST(Appearance, TheSchemeAsksForDarkOrLightOrLeavesTheTheme) {
  // 1 asks for dark and 2 for light. 0 and a number outside the known ones, like 7, both give no
  // answer, which is not the same as false: false would force light on the window.
  EXPECT_EQ(prefers_dark(1), true);
  EXPECT_EQ(prefers_dark(2), false);
  EXPECT_EQ(prefers_dark(0), std::nullopt);
  EXPECT_EQ(prefers_dark(7), std::nullopt);
}

TEST(Appearance, TheInvitationKeepsOnlyTheLinesForTheWindow) {
  const std::vector<std::string> said = {"\u2713 Moved 3 versions", "  tarnel join team/game#key", "Or: tarnel invite ada",
                                         "Tarnel Join with other capitals stays", "\u2022 Share the link"};
  // Moved drops both lines that hold a command. Made drops only the one with "tarnel invite" and
  // keeps the join line, with its leading blanks. The match heeds capitals, so "Tarnel Join" is
  // ordinary text in both.
  EXPECT_EQ(invitation_lines(said, Invited::Moved),
            (std::vector<std::string>{"\u2713 Moved 3 versions", "Tarnel Join with other capitals stays",
                                      "\u2022 Share the link"}));
  EXPECT_EQ(invitation_lines(said, Invited::Made),
            (std::vector<std::string>{"\u2713 Moved 3 versions", "  tarnel join team/game#key",
                                      "Tarnel Join with other capitals stays", "\u2022 Share the link"}));
}

TEST(Kit, PiecesCarryWhatThePageNeeds) {
  EXPECT_EQ(ui::progress_bar("p", 140).attrs.at("value"), "100.0");
  EXPECT_EQ(ui::progress_bar("p", -3).attrs.at("value"), "0.0");
  // Not a number needs a rule of its own: every comparison with it is false, so a plain clamp to 0
  // and 100 would let it through into the page.
  EXPECT_EQ(ui::progress_bar("p", std::nan("")).attrs.at("value"), "0.0");
  EXPECT_EQ(ui::checkbox("c", "Tick", true).attrs.at("checked"), "true");
  // The last argument is the chosen place, counted from 0, so 1 ticks "b". The other button says
  // "false" outright and does not leave the attribute out.
  const ui::Element group = ui::toggle_group("g", {{"a", "A"}, {"b", "B"}}, 1);
  EXPECT_EQ(group.children[0].attrs.at("checked"), "false");
  EXPECT_EQ(group.children[1].attrs.at("checked"), "true");
  // One entry with everything set, beside a separator and a label. The key hint and the tick
  // become elements named after the entry, "x-keys" and "x-mark", which is why the ids are checked
  // for repeats.
  const ui::Element menu = ui::menu("m", {{.id = "x", .text = "X", .keystroke = "ctrl-o", .checked = true, .disabled = true},
                                          ui::menu_separator("s"), ui::menu_label("l", "L")});
  EXPECT_TRUE(ui::repeated_ids(menu).empty());
  EXPECT_EQ(text_of(menu, "x-keys"), "Ctrl+O");
  EXPECT_EQ(find(menu, "x-mark")->attrs.at("icon"), "check");
  EXPECT_TRUE(menu.children[0].attrs.contains("disabled"));
  EXPECT_EQ(ui::kind_name(ui::progress_bar("p", 1).kind), "progress");
}

}  // namespace
}  // namespace tarnel::app::window
