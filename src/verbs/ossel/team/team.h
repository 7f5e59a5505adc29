#pragma once
// The team of a hosted game: who is in it, letting somebody in, changing a
// role, taking somebody out and taking an invitation back. Each operation is
// one request of the account client for the team of the game's address,
// made with this computer's sign-in to that server: a team is its people's
// to look after, so the key of a game that came in a link is never used.
//
// Nothing is changed or kept on this computer; every failure is the sign-in
// requirement (kind 11) or the server's refusal, in the team's words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "tolva_client/address.h"
#include "tolva_client/server.h"

namespace tarnel::verbs::ossel::team {

using tolva_client::Address;
using tolva_client::Member;

struct InviteArgs {
  std::string role;                  // empty: a maker
  std::optional<std::string> email;  // who alone may use it
  bool guest = false;                // into the address's game alone, not the team
};

struct Invitation {
  std::string link;  // "{server}/{team}/{game}#{code}": shown once, kept nowhere
  std::string id;
  std::string code;
  std::string role;
  std::optional<std::string> game;
  std::optional<std::string> email;
  std::uint64_t made = 0;     // seconds since 1970, by this computer's clock
  std::uint64_t expires = 0;  // seconds since 1970
  friend bool operator==(const Invitation&, const Invitation&) = default;
};

// The team as the server lists it: the asker's role, members, guests,
// games and open invitations.
TarnelResult<tolva_client::Team> roster(const Address& game);
TarnelResult<Invitation> invite(const Address& game, const InviteArgs& args);
// `person` is a member, or a guest when its game is set.
TarnelResult<void> set_role(const Address& game, const Member& person, std::string_view role);
TarnelResult<void> remove(const Address& game, const Member& person);
TarnelResult<void> cancel(const Address& game, std::string_view invitation);

// The one member, or guest in the address's game, whom `who` names: by id,
// e-mail or name, letter case aside. Members are looked at before guests.
TarnelResult<Member> person_named(const tolva_client::Team& team, const Address& game, std::string_view who);

}  // namespace tarnel::verbs::ossel::team
