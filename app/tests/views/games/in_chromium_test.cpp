// The game and account dialogs in headless chromium on the served window,
// driven by element id as a person would: typing, clicking, Enter. The
// folder picker answers what the test chose, a stand-in browser follows a
// sign-in page back to the window; the dialogs at 440 px are compared with
// goldens, with a tolerance.
//
// To write the goldens again after a deliberate change of the look:
//   TARNEL_UPDATE_GOLDENS=1 ctest -R DialogsInChromium
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/built_paths.h"
#include "support/goldens.h"
#include "support/scoped_env.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"

namespace tarnel::app {
namespace {

namespace fs = std::filesystem;
using served::run_shell;
using tarnel::testing::shell_quote;

using goldens::id;
using goldens::pair;
using goldens::seams;
using goldens::step;

// Starts the app as a served window, plays a list of steps in a headless browser, then checks the
// pictures taken, the reads returned and what is left in git or on the loopback server. The test
// process and the app are given the same TARNEL_HOME, so a session stored by a test is found by
// the app, and one the app keeps can be loaded by the test. A picture has to be taken by a shot
// step in drive() before matches_golden() is called with its name.
class DialogsInChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
    TARNEL_REQUIRE_BROWSER(browser_);
    if (!tolva_.listening()) GTEST_SKIP() << "the test server did not start";
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "games");
    // This is for the test's own process; serve() hands the same folder to the app.
    env_.set("TARNEL_HOME", (root_ / "home").string());
  }

  // The served window, speaking to the loopback server, its folder picker
  // answering `picked`.
  std::unique_ptr<served::Served> serve(std::vector<std::string> args, const fs::path& picked = {},
                                        std::vector<std::pair<std::string, std::string>> more = {}) {
    std::vector<std::pair<std::string, std::string>> env{{"FONTCONFIG_FILE", browser_.fonts().string()},
                                                         {"TARNEL_TOLVA", tolva_.base()},
                                                         {"TARNEL_HOME", (root_ / "home").string()},
                                                         {"TARNEL_APP_PICK", picked.string()}};
    // Extra settings go after the fixed ones; the sign-in test names its browser program this way.
    env.insert(env.end(), more.begin(), more.end());
    return std::make_unique<served::Served>(std::move(args), std::move(env));
  }

  // A browser that follows the sign-in page's address, and its redirect
  // back to the window's listener, as a person's browser would.
  fs::path following_browser() {
    const fs::path program = root_ / "browser";
    // The address comes as the first argument, quoted so that the shell leaves any & or ? in it
    // alone. -L follows the redirect that ends the sign-in at the window's listener, without which
    // the app would never hear back. -q, which curl heeds only as its first option, ignores the
    // person's own curl settings, and the page itself is thrown away.
    tarnel::testing::ScratchFolder::write_file(program, "#!/bin/sh\nexec curl -q -s -L -o /dev/null \"$1\"\n");
    // The file has to be executable to be started as a program.
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  // One size for all the tests, so that the goldens are taken under the same conditions.
  std::vector<Json> drive(const served::Served& app, const Json& steps) { return browser_.drive(app, 900, 900, steps); }

  void matches_golden(const std::string& name) {
    const auto [w, h] = goldens::picture_size(browser_.shot(name));
    EXPECT_EQ(w, 440) << name << ": the dialog's width";
    // The tolerance follows the picture's size but never falls below 20: a computed 12 becomes 20,
    // while 300 stays 300.
    browser_.matches_golden(name, tarnel::testing::source_dir() / "app/tests/views/goldens",
                            std::max(20L, goldens::tolerance(w, h)));
  }

  // The folder is quoted but the line is not, so it may hold any shell command. It runs only if
  // the cd succeeds.
  std::string git(const fs::path& folder, const std::string& line) {
    return run_shell("cd " + shell_quote(folder.string()) + " && " + line);
  }

  testing::tolva_server::TolvaServer tolva_;
  tarnel::testing::ScratchFolder root_;
  tarnel::testing::ScopedEnv env_;
  goldens::Browser browser_;
};

TEST_F(DialogsInChromium, ANewGitGameIsTypedPickedAndMadeWithEnter) {
  const fs::path games = root_ / "games";
  auto app = serve({}, games);
  ASSERT_FALSE(app->address().empty()) << app->log();
  // The order matters: the focus is read before anything is typed, the picture is taken after the
  // changing parts are hidden, and Enter comes last because it closes the dialog. Enter goes to
  // the e-mail field, the last one typed in.
  const auto reads = drive(
      *app, Json::array({id("click", "new-game"), id("wait", "game-name"), step("focused", Json(true)),
                         step("type", pair("game-name", "Castle")), id("click", "engine-godot"),
                         id("click", "kept-on-git"), id("click", "game-where"),
                         step("text", Json::str("Tarnel makes the folder \"Castle\" there and keeps")),
                         id("wait", "game-your-name"), step("type", pair("game-your-name", "Ada")),
                         step("type", pair("game-your-email", "ada@example.com")), id("hide", "game-within"),
                         step("shot", pair("new-game-git.png", "dialog-0")), step("key", Json::str("Enter")),
                         id("gone", "dialog-0"), id("wait", "footer-state")}));
  // Only the "focused" step gives an answer back; clicks, waits and shots add nothing to the list.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].as_str().value_or(""), "game-name") << "the name has the keyboard as the dialog opens";
  matches_golden("new-game-git.png");
  // Compares the whole record, so a stray copy, an opened page or a second folder question would
  // fail as well.
  EXPECT_EQ(seams(*app).to_string(), R"({"copied":[],"opened":[],"asked":["Put the game here"]})");
  EXPECT_EQ(git(games / "Castle", "git log --format=%s%n%an"), "Begin Castle\nAda\n");
}

TEST_F(DialogsInChromium, AFolderWithPrivateLookingFilesIsMadeAGameWhenAsked) {
  const fs::path jar = root_ / "games" / "Jar";
  fs::create_directories(jar);
  tarnel::testing::ScratchFolder::write_file(jar / "level.txt", "one\n");
  tarnel::testing::ScratchFolder::write_file(jar / ".env", "SECRET=1\n");
  // The folder is given on the command line, so the window starts on it and can offer to make it a
  // game.
  auto app = serve({jar.string()});
  ASSERT_FALSE(app->address().empty()) << app->log();
  // Waiting for adopt-anyway proves that the first click on adopt was refused; only the second
  // click makes the game.
  const auto reads = drive(
      *app, Json::array({id("click", "make-it-a-game"), id("wait", "adopt-folder"), step("focused", Json(true)),
                         id("click", "engine-godot"), id("click", "kept-on-git"), id("wait", "adopt-your-name"),
                         step("type", pair("adopt-your-name", "Ada")),
                         step("type", pair("adopt-your-email", "ada@example.com")), id("click", "adopt"),
                         id("wait", "adopt-anyway"), id("hide", "adopt-folder"),
                         step("shot", pair("adopt-private.png", "dialog-0")), id("click", "adopt-anyway"),
                         id("gone", "dialog-0"), id("wait", "footer-state")}));
  ASSERT_EQ(reads.size(), 1u);
  // A read that is no string falls back to "adopt", which begins with "adopt" and so fails the
  // check: a missing answer cannot pass for a good one.
  EXPECT_FALSE(reads[0].as_str().value_or("adopt").starts_with("adopt"))
      << "opened on the hosted backend, no field of the dialog takes the keyboard";
  matches_golden("adopt-private.png");
  EXPECT_EQ(git(jar, "git log --format=%s"), "Begin Jar\n");
  EXPECT_NE(git(jar, "git ls-files").find(".env"), std::string::npos);
}

TEST_F(DialogsInChromium, TheAccountDialogShowsTheAccountAndSignsOut) {
  const std::string session = tolva_.add_person({"ana", "Ana Lima", "ana@example.com"}, "ana-laptop");
  tolva_.set_member("castle", "ana", "owner");
  tolva_.set_member("band", "ana", "maker");
  // Stored before the app starts, so the window opens already signed in.
  ASSERT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) { keys.set_session_at(tolva_.base(), session); }));
  auto app = serve({});
  ASSERT_FALSE(app->address().empty()) << app->log();
  // The picture is taken before signing out, and the last wait shows that the dialog has gone back
  // to offering sign-in.
  drive(*app, Json::array({id("click", "account"), id("wait", "account-teams"), id("hide", "home-email"),
                           step("shot", pair("account.png", "dialog-0")), id("click", "sign-out-here"),
                           id("wait", "home-sign-in")}));
  matches_golden("account.png");
}

// Signed out at first: the dialog's own sign-in button goes through the
// browser and back, then the account's teams are offered and the game is
// made in the one chosen.
TEST_F(DialogsInChromium, AHostedGameIsMadeAfterSigningInAndChoosingATeam) {
  TARNEL_REQUIRE_TOOL("curl");
  // The session this returns is dropped on purpose: Ana exists on the server, but the app starts
  // without a key for her.
  tolva_.add_person({"ana", "Ana Lima", "ana@example.com"}, "elsewhere");
  // Two owned teams make the choice a real one.
  tolva_.set_member("owls", "ana", "owner");
  tolva_.set_member("larks", "ana", "owner");
  tolva_.set_member("band", "ana", "maker");
  tolva_.set_browser_person("ana");
  const fs::path games = root_ / "games";
  auto app = serve({}, games, {{"TARNEL_BROWSER", following_browser().string()}});
  ASSERT_FALSE(app->address().empty()) << app->log();
  // The wait for home-name holds the steps until the sign-in has come back from the browser. The
  // wait for the mark on team-owls makes sure the choice is drawn before the picture is taken and
  // the game is made.
  drive(*app, Json::array({id("click", "new-game"), id("wait", "game-name"), step("type", pair("game-name", "Castle")),
                           id("click", "engine-godot"), id("click", "game-where"), id("wait", "home-sign-in"),
                           id("click", "home-sign-in"), id("wait", "home-name"), step("text", Json::str("Ana Lima")),
                           id("wait", "team-owls"), id("click", "team-owls"), id("wait", "team-owls#mark"),
                           id("hide", "game-within"), id("hide", "game-address"), id("hide", "home-email"),
                           step("shot", pair("new-game-hosted.png", "dialog-0")), id("click", "make-game"),
                           id("gone", "dialog-0"), id("wait", "footer-state")}));
  matches_golden("new-game-hosted.png");

  const Json seen = seams(*app);
  const Json* opened = seen.get("opened");
  ASSERT_TRUE(opened && opened->if_array() && opened->if_array()->size() == 1) << seen.to_string();
  // The slash after the base keeps a longer port number from matching: a base ending in :80 is not
  // taken for one ending in :8080.
  EXPECT_TRUE(opened->if_array()->front().as_str().value_or("").starts_with(tolva_.base() + "/"))
      << "the sign-in page is the loopback server's: " << seen.to_string();
  EXPECT_TRUE(tolva_client::Keys::load().session_at(tolva_.base())) << "the session is kept on this computer";
  EXPECT_TRUE(tolva_.game("owls", "castle").refs.contains("refs/main")) << "the game went to the chosen team";
  // The team that was not chosen must have got nothing, which a check of owls alone would not
  // show.
  EXPECT_TRUE(tolva_.game("larks", "castle").refs.empty());
  EXPECT_TRUE(fs::is_directory(games / "Castle"));
}

}  // namespace
}  // namespace tarnel::app
