#pragma once
// Server: the client of an account on one coordination server: who a key
// belongs to, teams, invitations, roles, making games, and signing in and
// out. Each operation makes exactly one request; nothing is kept here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/json.h"
#include "tolva_client/client.h"
#include "tolva_client/reply.h"

namespace tarnel::tolva_client {

struct Person {
  std::string id;
  std::string name;
  std::string email;
  friend bool operator==(const Person&, const Person&) = default;
};

struct Session {
  std::string id;
  std::string computer;
  std::uint64_t created = 0;
  std::uint64_t last_used = 0;
  friend bool operator==(const Session&, const Session&) = default;
};

struct KeyOwner {
  std::string kind;
  Person person;
  std::string session;
  std::vector<Session> sessions;
  std::vector<std::pair<std::string, std::string>> teams;  // (org, role)
  friend bool operator==(const KeyOwner&, const KeyOwner&) = default;
};

struct Member {
  std::string id;
  std::string name;
  std::string email;
  std::string role;
  std::optional<std::string> game;  // a guest's game
  std::uint64_t added = 0;
  friend bool operator==(const Member&, const Member&) = default;
};

struct Pending {
  std::string id;
  std::string role;
  std::optional<std::string> game;
  std::optional<std::string> email;
  std::string by;
  std::uint64_t created = 0;
  std::uint64_t expires = 0;
  friend bool operator==(const Pending&, const Pending&) = default;
};

struct Team {
  std::string org;
  std::string role;
  std::vector<Member> members;
  std::vector<Member> guests;
  std::vector<std::string> games;
  std::vector<Pending> invites;
  friend bool operator==(const Team&, const Team&) = default;
};

struct Invited {
  std::string id;
  std::string invite;
  std::string role;
  std::optional<std::string> game;
  std::optional<std::string> email;
  std::uint64_t expires = 0;
  friend bool operator==(const Invited&, const Invited&) = default;
};

struct Redeemed {
  std::string org;
  std::string role;
  std::optional<std::string> game;
  bool used = false;
  friend bool operator==(const Redeemed&, const Redeemed&) = default;
};

struct GameMade {
  bool made = false;
  bool made_team = false;
  friend bool operator==(const GameMade&, const GameMade&) = default;
};

struct Device {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 1;
  friend bool operator==(const Device&, const Device&) = default;
};

struct SignedIn {
  std::string token;
  Person person;
  friend bool operator==(const SignedIn&, const SignedIn&) = default;
};

// Which sessions Server::logout ends.
struct Ending {
  struct This {};
  struct Every {};
  struct Named {
    std::string id;
  };
  std::variant<This, Every, Named> which;
};

class Server : public Client {
 public:
  // `server` is a server base address; the token is sent as the bearer
  // token (empty for none).
  Server(std::string server, std::string token,
         std::chrono::milliseconds time_limit = kDefaultTimeLimit);

  TolvaResult<KeyOwner> me() const;
  TolvaResult<Team> team(std::string_view org) const;
  TolvaResult<Invited> invite(std::string_view org, std::string_view role,
                              std::optional<std::string_view> game,
                              std::optional<std::string_view> email) const;
  TolvaResult<Redeemed> redeem(std::string_view code) const;
  TolvaResult<void> set_role(std::string_view org, std::string_view member, std::string_view role) const;
  TolvaResult<void> set_guest_role(std::string_view org, std::string_view game, std::string_view guest,
                                   std::string_view role) const;
  TolvaResult<void> remove_member(std::string_view org, std::string_view member) const;
  TolvaResult<void> remove_guest(std::string_view org, std::string_view game,
                                 std::string_view guest) const;
  TolvaResult<void> cancel_invite(std::string_view org, std::string_view invite) const;
  TolvaResult<GameMade> make_game(std::string_view org, std::string_view game) const;

  // Sign-in.
  TolvaResult<Device> device(std::string_view computer) const;
  TolvaResult<SignedIn> token_for_code(std::string_view code, std::string_view verifier,
                                       std::string_view redirect_uri) const;
  TolvaResult<SignedIn> token_for_device(std::string_view device_code) const;
  TolvaResult<void> logout(const Ending& ending) const;

  // The one exchange all but me() share: the answer as a JSON object.
  TolvaResult<Json> call(std::string_view method, std::string_view path,
                         const std::optional<Json>& body) const;
};

// 1 to 64 bytes of letters, digits, "-", ":" and "_": an id that may stand
// in a request path.
bool path_part(std::string_view id);

}  // namespace tarnel::tolva_client
