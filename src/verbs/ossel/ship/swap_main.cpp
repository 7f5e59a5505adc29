/*
 * Builds the commit that ships a piece of work and asks the server to move main to it. ship_commit
 * makes the bare record on this computer, send_commit uploads it and gives its id, and
 * swap_request names the main it must replace. Those last two steps repeat while the server
 * answers SendAgain, and the final answer goes back to the caller in MainSwap.
 */
#include "verbs/ossel/ship/swap_main.h"

#include <variant>

#include "ossel/send.h"
#include "platform/try.h"
#include "tolva_client/error.h"
#include "verbs/ossel/desk/changed_targets.h"
#include "verbs/signing.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::ship {
namespace {

using tarnel::ossel::Commit;
using tarnel::ossel::CommitKind;

// Nothing is merged here: the tree is the head's own, so the head must already hold what main has.
// The number follows main's, so a main numbered 41 gives a ship numbered 42.
TarnelResult<Commit> ship_commit(desk::Desk& desk, const ShipCommit& ship) {
  const Commit head = TARNEL_TRY(desk.ossel.commit(ship.head));
  const Commit main = TARNEL_TRY(desk.ossel.commit(ship.main));
  const SigningName signer = TARNEL_TRY(signing_name(desk.context));
  Commit commit;
  commit.kind = CommitKind::Ship;
  commit.tree_root = head.tree_root;
  // Main comes first and the work's head second.
  commit.parents = {ship.main, ship.head};
  commit.modified_targets = TARNEL_TRY(desk::changed_targets(desk, ship.work)).modified;
  commit.work = ship.work;
  commit.title = ship.title;
  commit.author = signer.name;
  commit.email = signer.email;
  commit.agent = ship.agent;
  commit.message = ship.message;
  commit.when = now_secs();
  commit.number = main.number + 1;
  return commit;
}

tolva_client::SwapRequest swap_request(const ShipCommit& ship, const MainSwap& sent, std::string owner) {
  tolva_client::SwapRequest request;
  request.ref_name = "refs/main";
  request.expected_old = ship.main;
  request.new_commit = sent.id;
  request.owner = std::move(owner);
  request.modified_targets = sent.commit.modified_targets;
  request.packs = sent.commit.packs;
  request.agent = ship.agent;
  request.looked = ship.looked;
  request.work = ship.work;
  return request;
}

}  // namespace

constexpr std::string_view kNotShipped =
    "Nothing was shipped: main is untouched, and the work stays saved.";

TarnelResult<MainSwap> swap_main(desk::Desk& desk, const ShipCommit& ship) {
  const auto client = TARNEL_TRY(desk.ossel.need_server());
  const Commit commit = TARNEL_TRY(ship_commit(desk, ship));
  MainSwap swap;
  for (int sends = 1;; ++sends) {
    // Sending fills in the packs, which the id names: each send starts from
    // the bare record.
    swap.commit = commit;
    TARNEL_TRY(desk.context.stop_if_cancelled(kNotShipped));
    auto sent = tarnel::ossel::send::send_commit(desk.ossel, *client, swap.commit, {},
                                                 [&desk] { return desk.context.stop_if_cancelled(kNotShipped); });
    if (!sent) return std::unexpected(sent.error().error());
    swap.id = *sent;
    // The last point where the ship can stop: once the swap is asked for,
    // the server may make it whatever this end does.
    TARNEL_TRY(desk.context.stop_if_cancelled(kNotShipped));
    const auto answer = TARNEL_TRY(
        desk.ossel.offline_or_error(client->swap(swap_request(ship, swap, commit.author))));
    // An empty answer means the server could not be reached, which is an error here and not an
    // outcome.
    if (!answer) return std::unexpected(tolva_client::offline_error());
    swap.outcome = *answer;
    bool again = std::holds_alternative<tolva_client::SwapOutcome::SendAgain>(answer->value);
    // With kShipSends at 4, a fourth SendAgain is returned as the outcome, so the caller must
    // still look at which answer it got.
    if (!again || sends == kShipSends) return swap;
  }
}

}  // namespace tarnel::verbs::ossel::ship
