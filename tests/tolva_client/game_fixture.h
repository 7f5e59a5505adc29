#pragma once
// A loopback coordination server with one person and one game, and the
// clients that reach it: over plain HTTP, or over HTTPS through curl with a
// certificate authority made for the test.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/test_ca.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/server.h"
#include "tolva_client/tolva.h"

namespace tarnel::tolva_client::testing {

using tarnel::testing::ScopedEnv;
using tarnel::testing::ScratchFolder;
using tarnel::testing::tolva_server::Fault;
using tarnel::testing::tolva_server::TolvaServer;

// Short time limit: a test that waits on a dead server fails quickly.
inline constexpr std::chrono::seconds kTestTimeLimit{10};

class GameServer {
 public:
  // With `tls`, the server speaks HTTPS with a fresh test CA, which curl is
  // told to trust; otherwise plain HTTP on 127.0.0.1.
  explicit GameServer(bool tls = false, const std::string& host = "127.0.0.1") {
    env.set("TMPDIR", scratch.path().string());
    env.set("TARNEL_HOME", (scratch.path() / "home").string());
    env.unset("TARNEL_TOLVA_LINK");
    TolvaServer::Options options;
    options.host = host;
    if (tls) {
      std::filesystem::create_directories(scratch / "ca");
      ca = tarnel::testing::tolva_server::make_test_ca(scratch / "ca");
      if (!ca) return;
      options.cert_file = ca->server_cert.string();
      options.key_file = ca->server_key.string();
      env.set("CURL_CA_BUNDLE", ca->ca_cert.string());
    }
    server = std::make_unique<TolvaServer>(options);
    session = server->add_person({"ana", "Ana", "ana@example.com"});
    server->make_game("team", "game", "ana");
    key = server->game_key("team", "game");
  }

  bool ready() const { return server && server->listening(); }

  Address address() const { return *Address::parse(server->link("team", "game")); }
  Tolva tolva(std::optional<std::string> with_key = std::nullopt) const {
    return Tolva(address(), with_key.value_or(key), kTestTimeLimit);
  }
  Server account(std::optional<std::string> token = std::nullopt) const {
    return Server(server->base(), token.value_or(session), kTestTimeLimit);
  }

  ScratchFolder scratch;
  ScopedEnv env;
  std::optional<tarnel::testing::tolva_server::TestCa> ca;
  std::unique_ptr<TolvaServer> server;
  std::string session;
  std::string key;
};

}  // namespace tarnel::tolva_client::testing

#define TARNEL_REQUIRE_SERVER(fixture)                                  \
  do {                                                                  \
    if (!(fixture).ready()) FAIL() << "the test server did not start"; \
  } while (0)
