/*
 * Checks how the text of a game's address is split into server, team, game and optional key, and
 * what is refused. Further tests cover the steps that work on a server's address: finding it in a
 * text, taking host, port and security from it, and telling whether it is on this machine. Most
 * are tables of inputs, with the input printed on failure to show which row broke.
 */
#include "tolva_client/address.h"

#include <gtest/gtest.h>

namespace tarnel::tolva_client {
namespace {

TEST(Address, ReadsLinksInEveryForm) {
  struct Case {
    const char* text;
    const char* server;
    const char* org;
    const char* game;
    // Empty when the link has no key, which includes a link that ends in a bare `#`.
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"tarnel://play.example/team/game", "https://play.example", "team", "game", {}},
      {"  TARNEL://play.example/v1/projects/team/game/  ", "https://play.example", "team", "game", {}},
      {"HTTP://127.0.0.1:8080/a-b/c1#k3y", "http://127.0.0.1:8080", "a-b", "c1", "k3y"},
      {"https://[::1]:9/t/g#", "https://[::1]:9", "t", "g", {}},
  };
  for (const Case& c : cases) {
    auto address = Address::parse(c.text);
    ASSERT_TRUE(address.has_value()) << c.text;
    EXPECT_EQ(address->server, c.server) << c.text;
    EXPECT_EQ(address->org, c.org) << c.text;
    EXPECT_EQ(address->game, c.game) << c.text;
    EXPECT_EQ(address->key, c.key) << c.text;
  }
}

// Names take lowercase letters and single hyphens inside them, and every link needs a known
// scheme, a host and exactly a team and a game. The two long values are one over their limits; 24
// and 512 characters pass at the end.
TEST(Address, RefusesWhatIsNotAGamesAddress) {
  const std::string long_key(513, 'k');
  const std::string long_name(25, 'a');
  const std::string cases[] = {
      "tarnel://host/team",
      "tarnel://host/team/game/more",
      "host/team/game",
      "ftp://host/team/game",
      "tarnel://host/team/game#a key",
      "tarnel://host/team/game#" + long_key,
      "tarnel://host/Team/game",
      "tarnel://host/te_am/game",
      "tarnel://host/-team/game",
      "tarnel://host/team-/game",
      "tarnel://host/te--am/game",
      "tarnel://host/" + long_name + "/game",
      "tarnel://ho st/team/game",
      "tarnel:///team/game",
      "tarnel://host/v2/projects/team/game",
  };
  for (const auto& text : cases) EXPECT_EQ(Address::parse(text), std::nullopt) << text;
  EXPECT_TRUE(Address::parse("tarnel://host/" + std::string(24, 'a') + "/game"));
  EXPECT_TRUE(Address::parse("tarnel://host/team/game#" + std::string(512, 'k')));
}

// Takes a game's link or a bare server address and drops path and key, but a path that is neither
// is refused.
TEST(Address, ReadsServerAddresses) {
  EXPECT_EQ(Address::server_of("tarnel://host:1/team/game#k"), "https://host:1");
  EXPECT_EQ(Address::server_of(" http://localhost:8080/ "), "http://localhost:8080");
  EXPECT_EQ(Address::server_of("https://host/a/b/c"), std::nullopt);
  EXPECT_EQ(Address::server_of("host"), std::nullopt);
  EXPECT_EQ(Address::server_of("gopher://host"), std::nullopt);
}

TEST(Address, TellsHostPortAndSecurity) {
  struct Case {
    const char* server;
    Socket socket;
  };
  // A port that is missing, empty or not a number gives way to the scheme's own, 443 or 80.
  // Brackets around an IPv6 host are removed.
  const Case cases[] = {
      {"https://host:8443", {"host", 8443, true}},
      {"https://host", {"host", 443, true}},
      {"http://host", {"host", 80, false}},
      {"https://host:", {"host", 443, true}},
      {"https://host:abc", {"host", 443, true}},
      {"https://host:+99", {"host", 99, true}},
      {"https://[::1]:9000", {"::1", 9000, true}},
      {"http://[::1]", {"::1", 80, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(socket_of(c.server), c.socket) << c.server;
}

TEST(Address, OnlyLoopbackHostsAreLocal) {
  for (const char* local : {"http://localhost", "http://127.0.0.1:5", "http://127.255.0.9", "http://[::1]:3"}) {
    EXPECT_TRUE(is_local_server(local)) << local;
  }
  for (const char* remote : {"http://LOCALHOST", "http://128.0.0.1", "http://[::ffff:127.0.0.1]",
                             "http://example.com", "http://127.0.0.1.example.com"}) {
    EXPECT_FALSE(is_local_server(remote)) << remote;
  }
}

// Keeps the key out of printed text, where it could end up in logs.
TEST(Address, PrintsWithoutTheKey) {
  auto address = Address::parse("tarnel://host/team/game#secret");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->to_string(), "https://host/team/game");
  EXPECT_EQ(address->host(), "host");
}

}  // namespace
}  // namespace tarnel::tolva_client
