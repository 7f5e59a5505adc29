// The team dialog in the real window, served to headless chromium and
// driven by element id as a person would: opened from the games menu of a
// hosted game, a teammate taken out in two clicks, and closed with Done.
// The team is the loopback coordination server's.
#include <gtest/gtest.h>

#include "json/json.h"
#include "ossel/head.h"
#include "support/built_paths.h"
#include "support/gltf_samples.h"
#include "support/scoped_env.h"
#include "support/served_app.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"

namespace tarnel::app {
namespace {

namespace fs = std::filesystem;
using served::run_shell;
using tarnel::testing::shell_quote;

Json step(const char* kind, Json value) { return Json::obj({{kind, std::move(value)}}); }

TEST(ServedTeam, AnOwnerTakesATeammateOutFromTheWindowsGamesMenu) {
  std::optional<fs::path> node_tools;
  if (const auto missing = served::missing_browser_tools(node_tools)) {
    if (std::getenv("CI")) FAIL() << *missing;
    GTEST_SKIP() << *missing;
  }
  tarnel::testing::ScratchFolder shots;
  const auto fonts = served::chosen_fonts(shots);
  if (!fonts) GTEST_SKIP() << "DejaVu Sans is missing";
  testing::tolva_server::TolvaServer server;
  if (!server.listening()) GTEST_SKIP() << "the test server did not start";
  tarnel::testing::ScratchFolder home;
  tarnel::testing::ScopedEnv env;
  env.set("TARNEL_HOME", home.path().string());
  env.unset("TARNEL_TOLVA_LINK");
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

  served::Served app({castle.string()}, {{"FONTCONFIG_FILE", fonts->string()},
                                         {"TARNEL_HOME", home.path().string()},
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
  const std::string line = "cd " + shell_quote(shots.path().string()) + " && HOME=" + shell_quote(shots.path().string()) +
                           " FONTCONFIG_FILE=" + shell_quote(fonts->string()) + " NODE_PATH=" +
                           shell_quote((*node_tools / "node_modules").string()) + " node " +
                           shell_quote((tarnel::testing::source_dir() / "app/tests/support/drive.js").string()) + " " +
                           shell_quote(app.address()) + " " + shell_quote(shots.path().string()) + " 900 700 " +
                           shell_quote(steps.to_string()) + " 2>>" + shell_quote((shots / "node.log").string());
  auto out = Json::parse(run_shell(line));
  ASSERT_TRUE(out && out->get("reads")) << platform::read_file(shots / "node.log").value_or("") << app.log();
  const Json* errors = out->get("errors");
  EXPECT_TRUE(errors && errors->if_array() && errors->if_array()->empty()) << out->to_string();
  const auto team = server.team("owls");
  ASSERT_EQ(team.members.size(), 1u);
  EXPECT_EQ(team.members[0].person, "ana");
}

}  // namespace
}  // namespace tarnel::app
