// The account row against the loopback coordination server: the browser
// sign-in through the TARNEL_BROWSER stand-in, the code sign-in, a pasted
// link and sign-out; then, with scripted answers on a fake clock, how
// often a code is asked about, when it runs out, and which late answers
// are dropped.
#include <gtest/gtest.h>

#include <thread>

#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"
#include "views/setup/panel.h"

namespace tarnel::app::views::setup {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ::tarnel::testing::tolva_server::DeviceTiming;
using ::tarnel::testing::tolva_server::TolvaServer;
using tolva_client::Address;

// Runs the panel against a real loopback server while its jobs and timers belong to a fake host.
// Nothing in the panel moves on until a test settles the jobs or advances the clock, which lets it
// look at each state in between.
class AccountRow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.listening()) GTEST_SKIP() << "the test server did not start";
    // A folder below the scratch one keeps the client's files apart from the browser script that a
    // test writes beside it.
    env.set("TARNEL_HOME", (home.path() / "tarnel").string());
    env.unset("TARNEL_TOLVA_LINK");
    server.add_person({"ana", "Ana", "ana@example.com"});
    server.make_game("studio", "jar", "ana");
    game = *Address::parse(server.link("studio", "jar"));
  }

  // Gives a panel that already knows how this computer stands with the game: the look that about()
  // queues is settled before returning. The subscription is kept in the fixture so that changes
  // are counted for the rest of the test.
  std::shared_ptr<Panel> make(Calls calls = {}) {
    auto made = Panel::make(host, true, std::move(calls));
    changes = made->on_changed([this] { ++changed; });
    made->about(game);
    host.jobs.settle();
    return made;
  }

  // Runs the panel's jobs and timers until the browser sign-in has ended.
  // The bound is only there so that a fault fails instead of hanging.
  void wait_for_browser(Panel& panel) {
    const auto bound = std::chrono::steady_clock::now() + 60s;
    while (panel.running() == Running::WaitingInBrowser && std::chrono::steady_clock::now() < bound) {
      // Two clocks are at work. Advancing the fake one lets the panel's next look come due, while
      // the real sleep gives the browser process and the server time to do their part.
      host.jobs.settle();
      host.time.advance(100ms);
      std::this_thread::sleep_for(10ms);
    }
  }

  TolvaServer server;
  ::tarnel::testing::ScratchFolder home;
  ::tarnel::testing::ScopedEnv env;
  Address game;
  views_testing::FakeHost host;
  ui::Subscription changes;
  int changed = 0;
};

TEST_F(AccountRow, TheBrowserComesBackToTheListenerAndTheSessionIsKept) {
  TARNEL_REQUIRE_TOOL("curl");
  server.set_browser_person("ana");
  // The script is called with the page's address. With -L curl follows the redirects back to the
  // panel's listener as a browser would, and -q keeps a personal curl configuration from changing
  // that.
  home.write("browser", "#!/bin/sh\nexec curl -q -s -L -o /dev/null \"$1\"\n");
  std::filesystem::permissions(home.path() / "browser", std::filesystem::perms::owner_all);
  // The variable has to be set before the click below, which is what opens the browser.
  env.set("TARNEL_BROWSER", (home.path() / "browser").string());

  auto panel = make();
  ASSERT_TRUE(panel->signed_in());
  EXPECT_FALSE(panel->signed_in()->has_session);
  EXPECT_TRUE(panel->unfinished());
  panel->handle(click("sign-in-tarnel-browser"));
  // While the browser is awaited, a cancel button is drawn and the other way in is taken away.
  EXPECT_TRUE(drawn(*panel, "cancel-tarnel-sign-in"));
  EXPECT_FALSE(drawn(*panel, "sign-in-tarnel-code"));
  wait_for_browser(*panel);
  // The wait ends as soon as the state is no longer WaitingInBrowser, so jobs queued at that
  // moment still have to run.
  host.jobs.settle();

  EXPECT_EQ(panel->running(), Running::None);
  ASSERT_FALSE(panel->problem()) << panel->problem()->message;
  // A finished sign-in is told once, and the first look in make() is not counted as a change.
  EXPECT_EQ(changed, 1);
  ASSERT_TRUE(panel->signed_in());
  EXPECT_TRUE(panel->signed_in()->has_session);
  EXPECT_EQ(panel->signed_in()->name, "Ana");
}

TEST_F(AccountRow, CancelRaisesTheFlagAndTheNextStartHasAFreshOne) {
  int looks = 0;
  Calls calls;
  calls.open_page = [](const std::string&) { return true; };  // nobody will come back
  // Counts the looks and then does the real one, so the panel gets true answers from a listener
  // that nobody comes back to.
  calls.look_at_browser = [&](const std::string& at, account::Begun& begun) {
    ++looks;
    return look_once_at_browser(at, begun);
  };
  auto panel = make(calls);
  panel->sign_in_at_browser();
  host.jobs.settle();
  // The first look is made at once and the next after 100 ms of the fake clock, which is why each
  // advance here adds exactly one.
  ASSERT_EQ(looks, 1);
  host.time.advance(100ms);
  host.jobs.settle();
  ASSERT_EQ(looks, 2);

  panel->handle(click("cancel-tarnel-sign-in"));
  // The clock moves past the moment when the third look would have been due, so an unchanged count
  // shows that the cancel stopped it.
  host.time.advance(100ms);
  host.jobs.settle();
  EXPECT_EQ(looks, 2) << "no look after the flag went up";
  EXPECT_EQ(panel->running(), Running::None);
  EXPECT_FALSE(panel->problem()) << "a cancel is no failure";
  EXPECT_EQ(changed, 0);

  panel->sign_in_at_browser();
  host.jobs.settle();
  EXPECT_EQ(looks, 3) << "the raised flag belonged to the sign-in before";
  // Ends the sign-in that was just started, so that no look is left waiting when the test body and
  // its counter are gone.
  panel->stop_browser();
  host.time.advance(100ms);
  host.jobs.settle();
}

TEST_F(AccountRow, NoBrowserSaysHowElseToSignIn) {
  Calls calls;
  // When the page cannot be opened there is nobody to wait for, so the sign-in ends with a problem
  // right away.
  calls.open_page = [](const std::string&) { return false; };
  auto panel = make(calls);
  panel->sign_in_at_browser();
  host.jobs.settle();
  ASSERT_TRUE(panel->problem());
  EXPECT_EQ(panel->problem()->message, "No browser could be opened on this computer.");
  EXPECT_EQ(panel->running(), Running::None);
}

TEST_F(AccountRow, ACodeTypedElsewhereSignsThisComputerIn) {
  DeviceTiming timing;
  timing.interval = 2;
  // Must come before the code is asked for, as the server sends the interval along with the code.
  server.set_device_timing(timing);
  auto panel = make();
  panel->handle(click("sign-in-tarnel-code"));
  EXPECT_EQ(panel->running(), Running::AskingForCode);
  host.jobs.settle();
  ASSERT_TRUE(panel->code()) << (panel->problem() ? panel->problem()->message : "");
  EXPECT_TRUE(drawn(*panel, "tarnel-code"));
  EXPECT_TRUE(panel->shown(false));

  panel->handle(click("copy-tarnel-code"));
  EXPECT_EQ(host.copied, std::vector<std::string>{panel->code()->device.user_code});
  panel->handle(click("open-tarnel-code"));
  EXPECT_EQ(host.addresses, std::vector<std::string>{question::code_page(panel->code()->device)})
      << "the loopback server's page may open";

  // The approval is in place before the clock reaches the first ask at 2 s, so that ask already
  // finds the code approved and one advance is enough.
  server.approve_device(panel->code()->device.user_code, "ana");
  host.time.advance(2s);
  host.jobs.settle();
  EXPECT_FALSE(panel->code());
  EXPECT_FALSE(panel->problem());
  EXPECT_EQ(changed, 1);
  ASSERT_TRUE(panel->signed_in());
  EXPECT_TRUE(panel->signed_in()->has_session);
  EXPECT_TRUE(drawn(*panel, "sign-out-tarnel"));
}

TEST_F(AccountRow, APastedLinkIsTrimmedAndItsKeyKept) {
  auto panel = make();
  panel->handle(typing(Panel::kLinkInput, "   "));
  EXPECT_FALSE(panel->handle(key_of(Panel::kLinkInput, "q", true))) << "the window's shortcuts pass by";
  EXPECT_TRUE(disabled(*panel, "sign-in-tarnel")) << "blanks are no link";
  // Enter does not go through the disabled button, so the panel has to turn blanks away on this
  // path too.
  panel->handle(enter(Panel::kLinkInput));
  EXPECT_EQ(panel->running(), Running::None);

  // The link is well formed and names the right game but has nothing after it, so it is refused
  // for its missing key.
  panel->handle(typing(Panel::kLinkInput, server.link("studio", "jar")));
  panel->handle(enter(Panel::kLinkInput));
  host.jobs.settle();
  ASSERT_TRUE(panel->problem());
  EXPECT_EQ(panel->problem()->message, "That link has no key in it.");

  // The key follows the link after a "#". The blanks in front and the space and line break behind
  // are what a careless copy brings along.
  panel->handle(typing(Panel::kLinkInput, "  " + server.link("studio", "jar") + "#" + server.game_key("studio", "jar") + " \n"));
  EXPECT_FALSE(disabled(*panel, "sign-in-tarnel"));
  panel->handle(click("sign-in-tarnel"));
  // The problem of the attempt before is cleared when the new one starts, not when its answer
  // comes.
  EXPECT_FALSE(panel->problem());
  host.jobs.settle();
  ASSERT_FALSE(panel->problem()) << panel->problem()->message;
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(panel->signed_in()->has_key);
}

// Scripted code answers: what the server says, one ask after another.
struct CodeScript {
  tolva_client::Device device{.device_code = "dc", .user_code = "WXYZ-0000", .verification_uri = "https://tolva.example.com/device",
                              .verification_uri_complete = "", .expires_in = 600, .interval = 1};
  // The last answer is kept and given again for each further ask. The single Pending here
  // therefore means a code that nobody ever approves.
  std::deque<server::Typed> answers{server::Typed::Pending};
  std::vector<ui::Millis> asked_at;
  int begun = 0;
};

// Tests when the server is asked about a code. Both code calls are answered from the script, and
// the only clock is the fake one, so the times can be compared exactly.
class CodeTiming : public ::testing::Test {
 protected:
  std::shared_ptr<Panel> make() {
    auto script = std::make_shared<Script>();
    Calls calls = scripted(script);
    // The calls read the script through the fixture at the time they run. A test may therefore
    // fill or replace it before it begins a sign-in.
    calls.begin_code = [this](std::string_view) {
      ++code.begun;
      return server::Or<tolva_client::Device>(code.device);
    };
    calls.look_for_code = [this](std::string_view, const tolva_client::Device&) {
      // Times are counted from begin(), so a test can compare them without knowing where the fake
      // clock started.
      code.asked_at.push_back(std::chrono::duration_cast<ui::Millis>(host.time.now() - start));
      const server::Typed next = code.answers.front();
      // The last answer is not removed, which keeps front() valid however often the panel asks.
      if (code.answers.size() > 1) code.answers.pop_front();
      return server::Or<server::Typed>(next);
    };
    auto made = Panel::make(host, true, calls);
    made->about(address("https://tolva.example.com", "jar"));
    host.jobs.settle();
    return made;
  }

  void begin(Panel& panel) {
    // Taken before the sign-in starts, or the first interval would be measured from a wrong
    // moment.
    start = host.time.now();
    panel.sign_in_with_code("https://tolva.example.com");
    host.jobs.settle();
  }

  // Moves the clock a second at a time for `seconds`.
  void run_for(int seconds) {
    // Jobs are settled after every second because the next ask is timed from the answer to the one
    // before. In one long leap the later asks would not get times of their own.
    for (int i = 0; i < seconds; ++i) {
      host.time.advance(1s);
      host.jobs.settle();
    }
  }

  views_testing::FakeHost host;
  CodeScript code;
  ui::Instant start{};
};

TEST_F(CodeTiming, TheServersIntervalAndLifetimeAreKeptWithinBounds) {
  struct Case {
    std::uint64_t interval, expires_in;
    ui::Millis first_ask;
    std::size_t asks;  // until the code ran out
  };
  // A waiting answer at or after the lifetime ends the code. With 0 and 5 the interval becomes 1 s
  // and the asks fall at 1 to 5 s, five in all. With 100 and 10000 the bounds are 60 s and 600 s,
  // so ten asks fit. With 7 and 20 the asks are at 7, 14 and 21 s, and the third is past the
  // lifetime.
  const Case cases[] = {
      {0, 5, 1s, 5},          // asked every second
      {100, 10000, 60s, 10},  // at most a minute apart, never past ten minutes
      {3, 0, 3s, 1},          // the first still-waiting answer ends it
      {7, 20, 7s, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.interval << " " << c.expires_in);
    // Drops the times and counts of the case before.
    code = CodeScript{};
    code.device.interval = c.interval;
    code.device.expires_in = c.expires_in;
    auto panel = make();
    begin(*panel);
    ASSERT_TRUE(panel->code());
    // Longer than the ten-minute bound, so even the longest case has run out by the end.
    run_for(700);
    EXPECT_FALSE(panel->code());
    ASSERT_FALSE(code.asked_at.empty());
    EXPECT_EQ(code.asked_at.front(), c.first_ask);
    EXPECT_EQ(code.asked_at.size(), c.asks);
    EXPECT_LE(code.asked_at.back(), ui::Millis(600s));
    ASSERT_TRUE(panel->problem());
    EXPECT_EQ(panel->problem()->message, "The code was not used in time, so this computer was not signed in.");
    EXPECT_EQ(panel->problem()->hints, std::vector<std::string>{"Sign in again for a new one."});
  }
}

TEST_F(CodeTiming, EachSlowDownAddsFiveSeconds) {
  code.device.interval = 2;
  code.answers = {server::Typed::SlowDown, server::Typed::SlowDown, server::Typed::Pending, server::Typed::SignedIn};
  auto panel = make();
  int changed = 0;
  auto changes = panel->on_changed([&] { ++changed; });
  begin(*panel);
  run_for(40);
  // The interval starts at 2 s, so the first ask is at 2. A slow-down makes it 7, giving 9, and
  // another makes it 12, giving 21. Pending leaves it at 12, so the last ask is at 33.
  EXPECT_EQ(code.asked_at, (std::vector<ui::Millis>{2s, 9s, 21s, 33s}));
  EXPECT_FALSE(panel->code());
  EXPECT_FALSE(panel->problem());
  EXPECT_EQ(changed, 1);
}

TEST_F(CodeTiming, AnAnswerAfterCancelChangesNothing) {
  code.answers = {server::Typed::SignedIn};
  auto panel = make();
  int changed = 0;
  auto changes = panel->on_changed([&] { ++changed; });
  begin(*panel);
  panel->sign_in_with_code("https://tolva.example.com");
  EXPECT_EQ(code.begun, 1) << "a second code while one is shown is dropped";

  host.time.advance(1s);  // the ask is on its way
  // Advancing the clock has queued the ask but not run it, which leaves room for the cancel to
  // come in between.
  ASSERT_EQ(host.jobs.jobs(), 1u);
  panel->handle(click("cancel-tarnel-code"));
  EXPECT_FALSE(panel->code()) << "gone at once";
  host.jobs.settle();
  EXPECT_EQ(changed, 0);
  EXPECT_FALSE(panel->problem());
  run_for(5);
  // The queued ask did run after the cancel and was answered with SignedIn, but that answer was
  // dropped. Five more seconds bring no further ask.
  EXPECT_EQ(code.asked_at.size(), 1u);
}

TEST_F(CodeTiming, OnlyAWebPageOpens) {
  struct Case {
    std::string uri, complete;
    std::vector<std::string> opened;
  };
  // The complete address is used when there is one, and the plain one when it is empty. A complete
  // address that may not open is not replaced by the plain one: nothing opens. Plain http opens
  // for the loopback address but not for another host.
  const std::vector<Case> cases = {
      {"https://tolva.example.com/device", "https://tolva.example.com/device?code=WXYZ",
       {"https://tolva.example.com/device?code=WXYZ"}},
      {"https://tolva.example.com/device", "", {"https://tolva.example.com/device"}},
      {"https://tolva.example.com/device", "file:///etc/passwd", {}},
      {"https://tolva.example.com/device", "x-tolva-helper://open?cmd=sh", {}},
      {"file:///etc/passwd", "", {}},
      {"http://tolva.example.com/device", "", {}},
      {"http://127.0.0.1:8080/device", "", {"http://127.0.0.1:8080/device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri + " " + c.complete);
    code = CodeScript{};
    code.device.verification_uri = c.uri;
    code.device.verification_uri_complete = c.complete;
    // The host is shared by all cases, so addresses opened in the case before have to go.
    host.addresses.clear();
    auto panel = make();
    begin(*panel);
    panel->handle(click("open-tarnel-code"));
    EXPECT_EQ(host.addresses, c.opened);
    // The page is still told, in the note, whatever it is.
    const ui::Element drawn_panel = panel->render();
    // The note pointer leads into the drawing, so the drawing is kept in a variable for as long as
    // the pointer is used.
    const auto* note = find(drawn_panel, "tarnel-code-page");
    ASSERT_TRUE(note);
    EXPECT_NE(note->text.find(c.uri), std::string::npos);
  }
}

TEST(AccountRowStale, AnswersForAnotherGameAreDropped) {
  views_testing::FakeHost host;
  auto script = std::make_shared<Script>();
  Calls calls = scripted(script);
  // The name depends on the game asked about: jar gives "Ana", and cup and pot give "Bo". A late
  // answer that was wrongly kept would show by its name.
  calls.signed_in = [](const Address& at) {
    return app::setup::SignedIn{.name = at.game == "jar" ? "Ana" : "Bo", .has_key = true, .has_session = true};
  };
  int sign_outs = 0;
  calls.sign_out_of_server = [&](Address at) {
    ++sign_outs;
    return app::setup::SignInTriple{.problem = {}, .signed_in = {.name = "Ana", .has_key = true, .has_session = false},
                                    .address = at};
  };
  auto panel = Panel::make(host, true, calls);
  panel->about(address("https://a.example.com", "jar"));
  panel->about(address("https://a.example.com", "cup"));
  // Both looks are queued and run_job runs one of them, the older look for jar. The one for cup is
  // still waiting when the panel is checked.
  ASSERT_TRUE(host.jobs.run_job());
  EXPECT_FALSE(panel->signed_in()) << "the look for jar came back after cup was in question";
  host.jobs.settle();
  ASSERT_TRUE(panel->signed_in());
  EXPECT_EQ(panel->signed_in()->name, "Bo");

  panel->sign_out_of_tarnel();
  // The game changes while the sign-out is still queued. The sign-out must still be carried out
  // and end the running state, but the standing it brings back belongs to cup and is dropped.
  panel->joining(address("https://a.example.com", "pot"));
  ASSERT_TRUE(host.jobs.run_job());
  EXPECT_EQ(sign_outs, 1);
  EXPECT_EQ(panel->running(), Running::None);
  EXPECT_FALSE(panel->signed_in()) << "the sign-out's standing was for cup, not the game joined";
  host.jobs.settle();
  ASSERT_TRUE(panel->signed_in());
  EXPECT_EQ(panel->signed_in()->name, "Bo");
}

TEST(AccountRowStale, WithNoGameInQuestionTheWaysInWait) {
  views_testing::FakeHost host;
  auto script = std::make_shared<Script>();
  auto panel = Panel::make(host, true, scripted(script));
  // Clears whatever making the panel has queued, so the count of 0 below speaks for the three
  // calls alone.
  host.jobs.settle();
  // No game was given through about() or joining(), so none of the three has a server to turn to
  // and each returns without queuing a job.
  panel->sign_in_at_browser();
  panel->sign_out_of_tarnel();
  panel->sign_in_to_tarnel();
  EXPECT_EQ(panel->running(), Running::None);
  EXPECT_EQ(host.jobs.jobs(), 0u);
}

TEST(CodePanel, ItsButtonsAreNamedAfterItsBox) {
  const tolva_client::Device device{.device_code = "d", .user_code = "CODE", .verification_uri = "https://x.example.com/d",
                                    .verification_uri_complete = "", .expires_in = 600, .interval = 1};
  // The button ids are built from the box's id, such as "copy-" before "tarnel-code", so two boxes
  // in one tree do not share an id.
  const ui::Element both = ui::column("both", {question::typed_code("tarnel-code", device),
                                               question::typed_code("home-typed-code", device)});
  EXPECT_TRUE(ui::repeated_ids(both).empty()) << "both panels may be on screen at once";
  ASSERT_TRUE(find(both, "copy-tarnel-code"));
  ASSERT_TRUE(find(both, "cancel-home-typed-code"));
  EXPECT_EQ(find(both, "home-typed-code")->text, "CODE");
  EXPECT_EQ(question::code_button("home-typed-code", "open-home-typed-code"), question::CodeButton::Open);
  // A button of another box gives no value, so a view that shows one box can pass each click
  // through here and act on its own alone.
  EXPECT_EQ(question::code_button("home-typed-code", "open-tarnel-code"), std::nullopt);
  EXPECT_EQ(question::code_button("tarnel-code", "cancel-tarnel-code"), question::CodeButton::Cancel);
}

}  // namespace
}  // namespace tarnel::app::views::setup
