#pragma once
// The team's words for the coordination server's refusals of team requests.

#include "error/error.h"
#include "tolva_client/address.h"
#include "tolva_client/error.h"

namespace tarnel::verbs::ossel::team {

// The sign-in a team's requests need, which this computer lacks for the
// address's server.
TarnelError not_signed_in(const tolva_client::Address& game);

// A refusal with one of the team's codes in its words; another refusal in
// plain words with what the server said; any other failure as the client's
// errors read.
TarnelError team_refusal(tolva_client::TolvaError error, const tolva_client::Address& game);

// The same for asking who is in the team, which a player may not.
TarnelError roster_refusal(tolva_client::TolvaError error, const tolva_client::Address& game);

}  // namespace tarnel::verbs::ossel::team
