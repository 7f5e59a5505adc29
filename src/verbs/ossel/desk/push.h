#pragma once
// Sending the work: backing a piece of work up on the coordination server.
// The saves the server lacks are sent, then the work's ref
// "refs/works/{name}" is moved from the commit this computer last saw
// there to the work's head by one compare-and-swap, which also claims the
// locks the work now needs and lets go of the saved locks it no longer
// needs. The swap is the only guard against other computers saving to the
// same work: a ref whose commit was not seen is never overwritten.
//
// A push does not fail because the server is unreachable or because others
// keep moving the ref: it then says the work was not sent. Only an
// accepted swap changes the folder's state (the work's `sent`, saved with
// the verb "send"); what was uploaded stays on the server whatever the
// answer, and a later push sends only what is still lacking.

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::desk {

// How many times a push asks the server before it gives up on a ref that
// keeps moving.
inline constexpr int kPushAttempts = 4;

struct PushOutcome {
  // The server holds the work's head under its ref, or there was nothing
  // to send.
  bool sent = false;
  // Why the work was not sent, when there are words for it.
  std::string failure;
  // Lock targets this push newly holds for the work.
  std::vector<std::string> held;
  // Lock targets whose saved locks this push let go.
  std::vector<std::string> let_go;
  friend bool operator==(const PushOutcome&, const PushOutcome&) = default;
};

// `state_next`: the caller asks for the server's state next. It is sent
// ahead once the swap is accepted, and comes while the folder's state is
// saved.
TarnelResult<PushOutcome> push(Desk& desk, std::string_view name, bool state_next = false);

}  // namespace tarnel::verbs::ossel::desk
