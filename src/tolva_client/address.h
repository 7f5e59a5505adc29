#pragma once
// Address: where a game lives (server, team, game) and the key that came
// with a link. Links read "tarnel://host[:port]/team/game[#key]"; the API
// form ".../v1/projects/team/game" and the schemes https and http read too.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tarnel::tolva_client {

// The coordination server a game is on when a person names only its team
// and game.
inline constexpr std::string_view kDefaultServer = "https://tolva.tarnel.dev";

// Names of teams and games are plain names of at most this many characters.
inline constexpr std::size_t kMaxGameNameLen = 24;
inline constexpr std::size_t kMaxKeyLen = 512;

struct Socket {
  std::string host;  // without IPv6 brackets
  std::uint16_t port = 0;
  bool secure = false;
  friend bool operator==(const Socket&, const Socket&) = default;
};

struct Address {
  std::string server;  // "https://host[:port]" or "http://host[:port]"
  std::string org;
  std::string game;
  std::optional<std::string> key;

  // Nothing for anything that is not a game's address.
  static std::optional<Address> parse(std::string_view text);
  // The server base address of a game link or of a bare server address.
  static std::optional<std::string> server_of(std::string_view text);

  // Host and port as written after "://".
  std::string host() const;
  Socket socket() const;
  // "localhost", 127.0.0.0/8 or ::1: the only hosts spoken to unencrypted.
  bool is_local() const;

  // "{server}/{org}/{game}", never the key; also the keys file's name for
  // the game.
  std::string to_string() const;

  friend bool operator==(const Address&, const Address&) = default;
};

// The host part after "://" of a server base address (all of it without).
std::string_view host_of(std::string_view server);
// Host, port and security of a server base address.
Socket socket_of(std::string_view server);
bool is_local_server(std::string_view server);

std::ostream& operator<<(std::ostream& out, const Address& address);

}  // namespace tarnel::tolva_client
