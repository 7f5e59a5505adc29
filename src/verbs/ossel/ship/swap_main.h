#pragma once
// The last step of a hosted ship: the ship commit, sent with what the
// server lacks of it, and main moved to it by one compare-and-swap from the
// main the work was checked against.

#include <optional>
#include <string>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "tolva_client/tolva.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::ship {

// How many times the commit is sent again when the server cleared out
// content meanwhile.
inline constexpr int kShipSends = 4;

struct ShipCommit {
  std::string work;
  cas::Hash32 main;  // B: what main must still be
  cas::Hash32 head;  // H: the work's save that ships
  std::optional<std::string> agent;
  bool looked = false;
  std::string title;
  std::string message;
};

struct MainSwap {
  cas::Hash32 id;                  // the ship commit's
  tarnel::ossel::Commit commit;    // as sent
  tolva_client::SwapOutcome outcome;
};

// Builds the ship commit, sends it and asks for the swap, sending again
// while the server asks for that, at most kShipSends times. The answer is
// the server's last; an unreachable server is "Could not reach Tarnel.".
TarnelResult<MainSwap> swap_main(desk::Desk& desk, const ShipCommit& ship);

}  // namespace tarnel::verbs::ossel::ship
