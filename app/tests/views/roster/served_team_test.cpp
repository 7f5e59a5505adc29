// The team dialog in the real window, served to headless chromium and
// driven by element id as a person would: opened from the games menu of a
// hosted game, a teammate taken out in two clicks, and closed with Done.
// The team is the loopback coordination server's.
#include <gtest/gtest.h>

#include "json/json.h"
#include "ossel/head.h"
#include "support/built_paths.h"
#include "support/goldens.h"
#include "support/tolva_home.h"
#include "tolva_client/keys.h"

namespace tarnel::app {
namespace {

namespace fs = std::filesystem;
using goldens::step;

TEST(ServedTeam, AnOwnerTakesATeammateOutFromTheWindowsGamesMenu) {
  goldens::Browser browser;
  TARNEL_REQUIRE_BROWSER(browser);
  views_testing::TolvaHome on;
  auto& server = on.tolva;
  if (!server.listening()) GTEST_SKIP() << "the test server did not start";
  const std::filesystem::path home = on.root / "home";
  const std::string session = server.add_person({"ana", "Ana", "ana@example.com"});
  server.add_person({"ben", "Ben", "ben@example.com"});
  server.make_game("owls", "castle", "ana");
  server.set_member("owls", "ben", "maker");
  ASSERT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) {
    keys.id = "ana";
    keys.set_session_at(server.base(), session);
  }));
  const fs::path castle = home / "castle";
  fs::create_directories(castle);
  ASSERT_TRUE(ossel::write_head(castle, *tolva_client::Address::parse(server.link("owls", "castle"))));

  served::Served app({castle.string()}, {{"FONTCONFIG_FILE", browser.fonts().string()},
                                         {"TARNEL_HOME", home.string()},
                                         {"TARNEL_TOLVA", server.base()}});
  ASSERT_FALSE(app.address().empty()) << app.log();
  const Json steps = Json::array({
      step("wait", Json::str("games")),
      step("click", Json::str("games")),
      step("click", Json::str("menu-team")),
      step("wait", Json::str("member-name-1")),
      step("text", Json::str("ben@example.com")),
      step("click", Json::str("member-out-1")),
      step("wait", Json::str("member-out-sure-1")),
      step("click", Json::str("member-out-sure-1")),
      step("gone", Json::str("member-name-1")),
      step("click", Json::str("roster-done")),
      step("gone", Json::str("roster")),
  });
  const auto out = browser.run_steps(app, 900, 700, steps);
  ASSERT_TRUE(out);
  goldens::expect_no_errors(*out);
  const auto team = server.team("owls");
  ASSERT_EQ(team.members.size(), 1u);
  EXPECT_EQ(team.members[0].person, "ana");
}

}  // namespace
}  // namespace tarnel::app
