#pragma once
// The words for a sign-in that the server did not finish, shared by the
// browser and the code.

#include "error/error.h"
#include "tolva_client/error.h"

namespace tarnel::account {

// "The code was not used in time, so this computer was not signed in."
TarnelError code_expired();

// What a refused or failed token exchange tells the person: an unreachable
// or busy server, what the browser brought back not taken, a refusal, a
// code run out, or the client's own error.
TarnelError exchange_error(tolva_client::TolvaError error);

}  // namespace tarnel::account
