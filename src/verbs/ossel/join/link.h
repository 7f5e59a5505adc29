#pragma once
// Game links and invitations. A link names the server, the team and the
// game, and may carry after "#" the game's key or an invitation code (which
// begins with the invitation marker). Reading a link for a join, a begin or
// a move finds the credential this computer speaks with, redeems an
// invitation, asks the server whose credential it is, and keeps what it
// learned in the keys file, written once, after every answer came.
//
// These take no Context: their hints always name the command line's
// commands, whoever calls them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "tolva_client/address.h"
#include "tolva_client/server.h"
#include "tolva_client/tolva.h"

namespace tarnel::verbs::ossel::join {

using tolva_client::Address;
using tolva_client::Redeemed;

struct ParsedLink {
  Address address;  // without its key
  std::string credential;
  // The game's client, speaking with `credential`.
  std::shared_ptr<const tolva_client::Tolva> game;
  tolva_client::KeyOwner asker;
  // The invitation this link used, when the server counted it as used now.
  std::optional<Redeemed> redeemed;
};

TarnelResult<ParsedLink> parse_game_link(std::string_view text);
// Uses an invitation link on its own.
TarnelResult<std::optional<Redeemed>> redeem_link(std::string_view text);
// Nothing when the server answered that the code was already used by
// someone who is in the team or can reach the game.
TarnelResult<std::optional<Redeemed>> redeem_invitation(const tolva_client::Server& server,
                                                        const Address& address,
                                                        std::string_view code);
TarnelError invitation_needs_sign_in(const Address& address);

// Whether the text after a link's "#" is an invitation code.
bool is_invitation_code(std::string_view text);

}  // namespace tarnel::verbs::ossel::join
