// The GitHub row against the stand-in GitHub over HTTPS, on a fake clock:
// when it polls, how slow-downs add up, when a code runs out, what a
// cancel drops, and the picture it fetches for the login.
#include <gtest/gtest.h>

#include "setup/setup_sandbox.h"
#include "views/setup/panel.h"

namespace tarnel::app::views::setup {
namespace {

using namespace std::chrono_literals;
using app::setup::GitHubState;
using namespace testing;

constexpr const char* kPending = R"({"error":"authorization_pending"})";
constexpr const char* kSlowDown = R"({"error":"slow_down"})";
constexpr const char* kToken = R"({"access_token":"gho_stand_in"})";

// Builds the answer that starts a sign-in, with both times in seconds. The page is pasted into the
// JSON as it is, so it must hold no quotes or backslashes.
std::string device(int interval, int expires_in, std::string page = "https://github.com/login/device") {
  return R"({"device_code":"dc-1","user_code":"ABCD-1234","verification_uri":")" + page +
         R"(","interval":)" + std::to_string(interval) + R"(,"expires_in":)" + std::to_string(expires_in) + "}";
}

class GitHubRow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so no test goes on to use the panel that was never
    // made.
    if (!sandbox.github().listening()) GTEST_SKIP() << "the stand-in GitHub did not start";
    sandbox.add_helper("keeps", true);
    sandbox.use_helper("keeps");
    sandbox.github().add_user("gho_stand_in", R"({"login":"ada","id":1234,"name":"Ada"})");
    // The \x escape takes as many hex digits as follow it; P is not one, so the byte ends at 89.
    sandbox.github().put("/ada.png", "\x89PNG ada at 64");
    script->looks = {standing(true, true)};
    Calls calls = scripted(script);
    const Calls real;
    calls.begin_github = real.begin_github;
    calls.ask_github = real.ask_github;
    calls.fetch_picture = real.fetch_picture;
    panel = Panel::make(host, false, calls);
    // Finishes the panel's first look, so that a test starts from a known standing and an empty
    // queue.
    host.jobs.settle();
  }

  std::size_t polls() { return sandbox.github().seen("/login/oauth/access_token").size(); }

  // Moves the clock to just before `wait` has passed, then to it, and
  // answers the poll that comes then.
  void poll_after(ui::Millis wait) {
    // Counting from here lets calls follow one another. With a wait of 5s the clock stops at 4.999
    // s, where a new request is a failure, then at 5 s, where exactly one must have come. The
    // ASSERTs leave this helper but not the test that called it.
    const std::size_t before = polls();
    host.time.advance(wait - 1ms);
    host.jobs.settle();
    ASSERT_EQ(polls(), before) << "asked before its time";
    host.time.advance(1ms);
    host.jobs.settle();
    ASSERT_EQ(polls(), before + 1);
  }

  ::tarnel::testing::SetupSandbox sandbox;
  // Declared before the panel, which was made with a reference to it, so that the panel is
  // destroyed first.
  views_testing::FakeHost host;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<Panel> panel;
};

// The steps follow from the answers: the first poll comes after 5 s, two slow-downs make the waits
// 10 s and 15 s, and the pending answer leaves the wait at 15 s. The token arrives on the fourth
// poll, 45 s in.
TEST_F(GitHubRow, PollsAtTheIntervalFiveSecondsSlowerAfterEachSlowDown) {
  sandbox.github().answer_device(200, device(5, 900));
  sandbox.github().answer_polls({kSlowDown, kSlowDown, kPending, kToken});
  panel->handle(click("sign-in"));
  EXPECT_TRUE(drawn(*panel, "github-asking"));
  host.jobs.settle();
  ASSERT_TRUE(panel->github_code()) << (panel->problem() ? panel->problem()->message : "");
  EXPECT_EQ(panel->running(), Running::None) << "waiting for the person holds no task";
  EXPECT_EQ(host.copied, std::vector<std::string>{"ABCD-1234"});
  EXPECT_EQ(host.addresses, std::vector<std::string>{"https://github.com/login/device"});
  EXPECT_TRUE(drawn(*panel, "sign-in-code"));
  EXPECT_TRUE(disabled(*panel, "put-setup-away"));

  poll_after(5s);
  poll_after(10s);
  poll_after(15s);
  poll_after(15s);
  EXPECT_FALSE(panel->github_code());
  EXPECT_FALSE(panel->problem());
  ASSERT_TRUE(panel->standing());
  EXPECT_EQ(panel->standing()->github.kind, GitHubState::Kind::SignedIn);
  EXPECT_EQ(panel->standing()->github.login, "ada");
  EXPECT_TRUE(drawn(*panel, "signed-in"));

  // The picture comes from the stand-in at 64 px.
  ASSERT_TRUE(panel->picture());
  EXPECT_EQ(panel->picture()->bytes, "\x89PNG ada at 64");
  const auto asked = sandbox.github().seen("/ada.png");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].param("size"), "64");
}

// The lifetime is 12 s and polls fall at 5, 10 and 15 s. The code outlives the second answer and
// ends with the third, not at 12 s sharp. The further minute shows that polling has stopped, as
// the count stays at 3.
TEST_F(GitHubRow, ACodeNeverEnteredRunsOutAtTheFirstAnswerPastItsLifetime) {
  sandbox.github().answer_device(200, device(5, 12));
  sandbox.github().answer_polls({kPending});
  panel->sign_in();
  host.jobs.settle();
  poll_after(5s);
  poll_after(5s);
  EXPECT_TRUE(panel->github_code()) << "10 s in, two seconds left";
  poll_after(5s);
  EXPECT_FALSE(panel->github_code());
  ASSERT_TRUE(panel->problem());
  EXPECT_EQ(panel->problem()->message, "The code ran out of time.");
  EXPECT_EQ(panel->problem()->hints, std::vector<std::string>{"Sign in again for a new one."});
  host.time.advance(60s);
  host.jobs.settle();
  EXPECT_EQ(polls(), 3u);
  EXPECT_TRUE(drawn(*panel, "sign-in"));
}

TEST_F(GitHubRow, ACancelDropsThePollInFlightAndAnyOlderSignIn) {
  sandbox.github().answer_device(200, device(5, 900));
  sandbox.github().answer_polls({kToken});
  panel->sign_in();
  host.jobs.settle();
  const std::uint64_t first = panel->github_generation();
  // Advancing without settling leaves the poll queued, so the cancel lands between the asking and
  // the answer.
  host.time.advance(5s);
  ASSERT_EQ(host.jobs.jobs(), 1u) << "the poll is on its way";
  panel->handle(click("cancel-sign-in"));
  EXPECT_GT(panel->github_generation(), first);
  // The queued request still goes out and brings back a token, but by now the generation has moved
  // on, so the panel must stay signed out with no problem shown.
  host.jobs.settle();
  EXPECT_EQ(polls(), 1u);
  EXPECT_FALSE(panel->github_code());
  EXPECT_FALSE(panel->problem());
  EXPECT_EQ(panel->standing()->github.kind, GitHubState::Kind::SignedOut)
      << "the token GitHub handed over shows at the next look, not from the dropped answer";
}

// The clock stands still between the two sign-ins, so both would poll at the same 5 s mark. If the
// cancelled one were still asking, poll_after would count two new requests instead of one.
TEST_F(GitHubRow, AFreshSignInStopsTheOldOnesPolling) {
  sandbox.github().answer_device(200, device(5, 900));
  sandbox.github().answer_polls({kPending});
  panel->sign_in();
  host.jobs.settle();
  panel->cancel_github_code();
  panel->sign_in();
  host.jobs.settle();
  poll_after(5s);
  host.time.advance(5s);
  host.jobs.settle();
  EXPECT_EQ(polls(), 2u) << "one poll per interval: only the newest sign-in asks";
}

TEST_F(GitHubRow, APageThatIsNoWebPageIsNotOpened) {
  for (const char* page : {"file:///etc/passwd", "x-helper://run?what=it", "http://example.com/device"}) {
    SCOPED_TRACE(page);
    // The host is shared by the three passes, and its records would otherwise carry over from the
    // page before.
    host.copied.clear();
    host.addresses.clear();
    sandbox.github().answer_device(200, device(5, 900, page));
    panel->sign_in();
    host.jobs.settle();
    ASSERT_TRUE(panel->github_code());
    EXPECT_EQ(host.copied, std::vector<std::string>{"ABCD-1234"}) << "the code is still copied";
    // The list must be empty after this click as well, so it covers both the opening that follows
    // a sign-in by itself and the one asked for by hand.
    panel->handle(click("open-github"));
    EXPECT_TRUE(host.addresses.empty());
    // Kept in a local because find gives back a pointer into this tree, which would dangle if
    // render() were passed to it directly.
    const ui::Element drawn_panel = panel->render();
    const auto* note = find(drawn_panel, "github-code-page");
    ASSERT_TRUE(note) << "the page is only shown";
    EXPECT_EQ(note->text, page);
    panel->cancel_github_code();
  }
}

TEST_F(GitHubRow, GitHubTurningItDownShowsWhy) {
  sandbox.github().answer_device(200, device(5, 900));
  sandbox.github().answer_polls({R"({"error":"access_denied"})"});
  panel->sign_in();
  host.jobs.settle();
  poll_after(5s);
  EXPECT_FALSE(panel->github_code());
  ASSERT_TRUE(panel->problem());
  EXPECT_EQ(panel->problem()->message, "Signing in was turned down on GitHub.");
}

}  // namespace
}  // namespace tarnel::app::views::setup
