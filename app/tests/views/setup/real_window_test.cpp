// The set-up panel's sign-ins in the real WebKitGTK window under Xvfb,
// clicked as a person would. The account sign-in: a hosted game opened on
// a computer that is not signed in, and a stand-in browser (TARNEL_BROWSER)
// following the sign-in page of the loopback coordination server back to
// the window's listener on 127.0.0.1. GitHub's: the device code against
// the stand-in GitHub, polled on the window's own clock.
#include <gtest/gtest.h>

#include "app/server/made.h"
#include "setup/setup_sandbox.h"
#include "support/real_window.h"
#include "support/tolva_home.h"
#include "tolva_client/keys.h"

namespace tarnel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using real_window::wait_until;

class SignInWindow : public real_window::WindowSuite {
 protected:
  void SetUp() override {
    WindowSuite::SetUp();
    if (!window_ready()) return;
    if (!real_window::installed("curl")) GTEST_SKIP() << "curl is not installed";
    if (!on.tolva.listening()) GTEST_SKIP() << "the test server did not start";
    // Ana made the game on this computer, then signed out of everything.
    const std::string session = on.tolva.add_person({"ana", "Ana", "ana@example.com"}, "elsewhere");
    on.tolva.set_member("owls", "ana", "owner");
    ASSERT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) { keys.set_session_at(on.tolva.base(), session); }));
    fs::create_directories(on.root / "games");
    auto made = server::create(on.root / "games", "castle", *tolva_client::Address::parse(on.tolva.link("owls", "castle")),
                               std::nullopt);
    ASSERT_TRUE(made) << made.error().message;
    castle = made->folder;
    ASSERT_TRUE(tolva_client::Keys::update([](tolva_client::Keys& keys) { keys = tolva_client::Keys{}; }));
    tarnel::testing::ScratchFolder::write_file(on.root / "browser",
                                               "#!/bin/sh\nexec curl -q -s -L -o /dev/null \"$1\"\n");
    fs::permissions(on.root / "browser", fs::perms::owner_all);
  }

  // The window on the castle, speaking to the loopback server.
  void launch() {
    std::string why;
    ASSERT_TRUE(app.launch({castle.string()},
                           {{"TARNEL_HOME", (on.root / "home").string()},
                            {"TARNEL_TOLVA", on.tolva.base()},
                            {"TARNEL_BROWSER", (on.root / "browser").string()}},
                           why))
        << why;
  }

  std::optional<std::string> session() const { return tolva_client::Keys::load().session_at(on.tolva.base()); }

  views_testing::TolvaHome on;
  fs::path castle;
  tarnel::testing::ScratchFolder window_home;
  real_window::App app{*display_, window_home.path()};
};

TEST_F(SignInWindow, TheBrowserComesBackAndThePanelShowsWhoIsSignedIn) {
  on.tolva.set_browser_person("ana");
  launch();
  ASSERT_FALSE(session()) << "nobody is signed in at first";
  ASSERT_TRUE(wait_until([&] { return app.shows("setup-tarnel"); }, 60s))
      << "a hosted game with no account here shows the account row\n" << app.text();
  ASSERT_TRUE(app.click_until("sign-in-tarnel-browser", [&] { return session().has_value(); })) << app.text() << "\n"
                                                                                               << app.log();
  EXPECT_TRUE(wait_until([&] { return !app.shows("sign-in-tarnel-browser") && !app.shows("cancel-tarnel-sign-in"); }, 60s))
      << "the row no longer offers a sign-in\n" << app.text();
  EXPECT_TRUE(app.says("Ana", 20s)) << app.text();
  EXPECT_TRUE(app.quit()) << app.log();
}

// Nobody comes back from this browser: Cancel ends the wait, and the row
// offers its ways in again with nothing kept.
TEST_F(SignInWindow, CancelEndsAWaitNobodyAnswers) {
  tarnel::testing::ScratchFolder::write_file(on.root / "browser", "#!/bin/sh\nexit 0\n");
  launch();
  ASSERT_TRUE(app.click_until("sign-in-tarnel-browser", [&] { return app.shows("cancel-tarnel-sign-in"); }))
      << app.text();
  ASSERT_TRUE(app.click("cancel-tarnel-sign-in")) << app.text();
  EXPECT_TRUE(wait_until([&] { return app.shows("sign-in-tarnel-browser") && !app.shows("cancel-tarnel-sign-in"); },
                         60s))
      << app.text();
  EXPECT_FALSE(session());
  EXPECT_TRUE(app.quit()) << app.log();
}

class GitHubWindow : public real_window::WindowSuite {
 protected:
  void SetUp() override {
    WindowSuite::SetUp();
    if (!window_ready()) return;
    if (!sandbox.github().listening()) GTEST_SKIP() << "the stand-in GitHub did not start";
    sandbox.add_helper("keeps", true);
    sandbox.use_helper("keeps");
    sandbox.github().add_user("gho_stand_in", R"({"login":"ada","id":1234,"name":"Ada"})");
  }

  tarnel::testing::SetupSandbox sandbox;
  tarnel::testing::ScratchFolder window_home;
  real_window::App app{*display_, window_home.path()};
};

TEST_F(GitHubWindow, TheCodeIsShownAndTheTokenGoesToGitsCredentialHelper) {
  sandbox.github().answer_device(200, R"({"device_code":"dc-1","user_code":"WXYZ-9876",)"
                                      R"("verification_uri":")" + sandbox.github().web() + R"(/login/device",)"
                                      R"("interval":1,"expires_in":600})");
  // GitHub waits for the person until the test has seen the code.
  sandbox.github().answer_polls({R"({"error":"authorization_pending"})"});
  std::string why;
  // The sandbox's home holds git's settings with the credential helper.
  ASSERT_TRUE(app.launch({}, {{"HOME", sandbox.home().string()}}, why)) << why;
  ASSERT_TRUE(app.click_until("sign-in", [&] { return app.shows("sign-in-code"); })) << app.text();
  EXPECT_TRUE(app.says("WXYZ-9876", 20s)) << "the code to type at GitHub\n" << app.text();
  ASSERT_TRUE(wait_until([&] { return !sandbox.github().seen("/login/oauth/access_token").empty(); }, 60s))
      << "the window polls on its own clock";
  sandbox.github().answer_polls({R"({"access_token":"gho_stand_in"})"});
  // With git and Git LFS here, nothing is left to set up: the panel goes.
  EXPECT_TRUE(wait_until([&] { return !app.shows("setup"); }, 90s)) << app.text() << "\n" << app.log();
  EXPECT_GE(sandbox.github().seen("/login/oauth/access_token").size(), 2u);
  EXPECT_NE(sandbox.calls("keeps").find("store"), std::string::npos) << "the token went to git's credential helper";
  EXPECT_TRUE(app.quit()) << app.log();
}

}  // namespace
}  // namespace tarnel::app
