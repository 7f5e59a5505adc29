#pragma once
// A coordination server and the homes of the computers that join its
// games, for the joining tests: Ana owns the team "team", whose game "game"
// exists with no version yet; Bo is in no team. A computer is signed in by
// writing its keys file, and TARNEL_HOME points at the computer in use.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"

namespace tarnel::verbs::ossel::join::testing {

namespace fs = std::filesystem;
using tarnel::testing::tolva_server::TolvaServer;

class JoinServer {
 public:
  JoinServer() {
    ana = server.add_person({"ana", "Ana", "ana@example.com"});
    bo = server.add_person({"bo", "Bo", "bo@example.com"});
    server.make_game("team", "game", "ana");
    env.unset("TARNEL_TOLVA_LINK");
    env.unset("TARNEL_TOLVA");
    use("nobody");
  }

  bool ready() const { return server.listening(); }

  fs::path home(const std::string& name) const { return root / (name + "-home"); }
  // TARNEL_HOME at the computer's home from now on.
  void use(const std::string& name) {
    fs::create_directories(home(name));
    env.set("TARNEL_HOME", home(name).string());
  }
  // The computer in use signed in with `session`.
  void sign_in(const std::string& session) {
    auto saved = tolva_client::Keys::update(
        [&](tolva_client::Keys& keys) { keys.set_session_at(server.base(), session); });
    ASSERT_TRUE(saved);
  }
  tolva_client::Keys keys() const { return tolva_client::Keys::load(); }

  std::string link(const std::string& game = "game") const { return server.link("team", game); }

  TolvaServer server;
  tarnel::testing::ScratchFolder root;
  tarnel::testing::ScopedEnv env;
  std::string ana;  // Ana's session
  std::string bo;   // Bo's session
};

}  // namespace tarnel::verbs::ossel::join::testing
