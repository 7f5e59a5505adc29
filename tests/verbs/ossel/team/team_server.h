#pragma once
// A team on the loopback coordination server, and the homes of its people:
// Ana owns the team "team", Bo makes its games, Cy plays them, Dee is a guest
// in the game "game" alone, and Eve is in no team. Each person's home holds
// a keys file signed in to the server, as signing in leaves it.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/address.h"
#include "tolva_client/keys.h"
#include "tolva_client/server.h"
#include "workspace/atomic_write.h"

namespace tarnel::verbs::ossel::team::testing {

using tarnel::testing::tolva_server::TolvaServer;

class TeamServer {
 public:
  TeamServer() {
    server.make_game("team", "game", "");
    server.make_game("team", "other", "");
    for (const auto& [id, name, role] : {std::tuple{"ana", "Ana", "owner"}, std::tuple{"bo", "Bo", "maker"},
                                         std::tuple{"cy", "Cy", "player"}}) {
      sign_in(id, name);
      server.set_member("team", id, role);
    }
    sign_in("dee", "Dee");
    server.add_guest("team", "game", "dee", "player");
    sign_in("eve", "Eve");
  }

  bool ready() const { return server.listening(); }
  tolva_client::Address address() const { return *tolva_client::Address::parse(server.link("team", "game")); }
  std::filesystem::path home(const std::string& person) const { return scratch / "homes" / person; }

  // A home whose keys file holds only what is given: the game's key from
  // a link, a session, or nothing.
  void write_keys(const std::string& person, const tolva_client::Keys& keys) const {
    std::filesystem::create_directories(home(person));
    auto written =
        workspace::write_file_atomically(home(person) / "tolva.json", keys.to_text(), false, 0600);
    ASSERT_TRUE(written);
  }

  // The person's account client, as their computer is signed in.
  tolva_client::Server account(const std::string& person) const {
    return tolva_client::Server(server.base(), sessions.at(person));
  }

  TolvaServer server;
  tarnel::testing::ScratchFolder scratch;
  std::map<std::string, std::string> sessions;  // by person

 private:
  void sign_in(const std::string& id, const std::string& name) {
    const std::string token = server.add_person({id, name, id + "@example.com"});
    sessions[id] = token;
    tolva_client::Keys keys;
    keys.id = id;
    keys.name = name;
    keys.email = id + "@example.com";
    keys.set_session_at(server.base(), token);
    write_keys(id, keys);
  }
};

}  // namespace tarnel::verbs::ossel::team::testing
