/*
 * Takes a ship off main by adding a commit that reverses it, never by rewriting history. A try
 * computes the undo on main as the desk last knew it, sends the commit, and then asks the server
 * to move refs/main from exactly that main. If main moved or the server wants the commit again,
 * the whole try is repeated, up to kTakeBackTries. Main's move is the point of no return: failures
 * before it are returned as errors, while trouble reading the state after it is merely told to the
 * person.
 */
#include "verbs/ossel/undo/take_back.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ossel/combine/side.h"
#include "ossel/send.h"
#include "platform/try.h"
#include "text/text.h"
#include "tolva_client/error.h"
#include "verbs/locks/shared.h"
#include "verbs/ossel/desk/ships.h"
#include "verbs/signing.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::undo {
namespace {

using desk::Desk;
using tarnel::ossel::Commit;
using tarnel::ossel::CommitKind;
using tolva_client::SwapOutcome;

constexpr std::string_view kNothingChanged = "Nothing was changed.";

TarnelError could_not_update_main() {
  return TarnelError("Could not update main. Nothing was changed.");
}

TarnelError built_on(Desk& desk, const Ship& ship,
                     const tarnel::ossel::combine::Combined& combined) {
  std::vector<std::string> files;
  for (const tarnel::ossel::Clash& clash : combined.clashes) files.push_back(clash.path);
  // A collision carries its own paths apart from the clash list; its first path is added so that
  // the message names a file in that case too.
  if (combined.collision) files.push_back(combined.collision->first);
  return TarnelError("\"" + ship.subject +
                     "\" cannot be taken back automatically: newer work has built on top of it.")
      .hints(std::vector<std::string>{
          "Files that newer work has since changed: " + text::file_list(files, kNamedFiles),
          "Fix it going forward instead: " + desk.context.cmd("start", "\"fix ...\"", "a name") +
              ", repair or remove it, and ship that."})
      .kind(ErrorKind::CannotTakeBack);
}

// Whether an undo on main since the ship took it back already. Not being
// able to tell is no reason to stop: the combine below finds out too.
bool taken_back_already(Desk& desk, const Ship& ship) {
  const std::optional<cas::Hash32> id = cas::Hash32::from_hex(ship.id);
  // An id that does not parse cannot be searched for, so the combine is left to decide.
  if (!id) return false;
  auto found = desk::commit_ids_since(desk, *id);
  return found && *found;
}

// One try's undo commit, on main as the desk last read it.
struct Try {
  cas::Hash32 main;
  Commit commit;
};

// The undo commit of one try; nothing when main holds nothing of the ship.
TarnelResult<std::optional<Try>> undo_commit(Desk& desk, const Ship& ship,
                                             const Commit& ship_commit, const cas::Hash32& parent,
                                             const SigningName& signer) {
  // Main is fixed here for the whole try. The combine, the parent and the swap's expected value
  // all use this id, so they cannot disagree.
  Try attempt{desk.local.main, {}};
  const Commit main = TARNEL_TRY(desk.ossel.commit(attempt.main));
  const cas::Hash32 parent_tree = TARNEL_TRY(desk.ossel.tree_root_of(parent));
  // The ship's own tree is the base, main is one side and the tree before the ship is the other,
  // which makes the difference applied to main the ship in reverse. If the ship changed a file
  // from A to B and main still has B, the result is A; files changed on main alone keep main's
  // version.
  const tarnel::ossel::combine::Combined combined = TARNEL_TRY(desk.ossel.bring_both_changed(
      {ship_commit.tree_root, {}}, {main.tree_root, {}}, {parent_tree, {}}, false));
  // Checked before the roots are compared, so work built on top of the ship is reported as such
  // and not as nothing left to undo.
  if (!combined.clashes.empty() || combined.collision)
    return std::unexpected(built_on(desk, ship, combined));
  if (combined.root == main.tree_root) return std::nullopt;
  Commit& commit = attempt.commit;
  commit.kind = CommitKind::Undo;
  commit.parents = {attempt.main};
  commit.tree_root = combined.root;
  commit.modified_targets =
      TARNEL_TRY(desk.ossel.touched(main.tree_root, combined.root, {})).modified;
  commit.message = undo_message(ship);
  commit.author = signer.name;
  commit.email = signer.email;
  commit.agent = desk.context.agent;
  // earlier_undo looks for this field to find the undo of a given ship.
  commit.undoes = cas::Hash32::from_hex(ship.id);
  commit.when = now_secs();
  // Numbers on main run on by one: on top of 41, the undo is 42.
  commit.number = main.number + 1;
  return attempt;
}

tolva_client::SwapRequest main_swap(const Desk& desk, const Try& attempt, const cas::Hash32& id,
                                    const SigningName& signer) {
  tolva_client::SwapRequest request;
  request.ref_name = "refs/main";
  // Makes the move conditional: if someone else shipped in between, the server answers with a
  // mismatch and their ship is not overwritten.
  request.expected_old = attempt.main;
  request.new_commit = id;
  request.owner = signer.name;
  request.modified_targets = attempt.commit.modified_targets;
  request.packs = attempt.commit.packs;
  request.agent = desk.context.agent;
  request.looked = desk.context.agent.has_value();
  return request;
}

// Main has moved by now, so a state that cannot be read again only costs
// the folder an up-to-date view: it is said, and the undo goes on.
void read_state_after_move(Desk& desk) {
  auto refreshed = desk.server_state();
  if (!refreshed) {
    desk.context.out(
        "! Main has it taken back, but Tarnel could not read the game's state again: " +
        refreshed.error().message());
  } else if (!*refreshed) {
    desk.context.out(
        "! Main has it taken back, but Tarnel could not reach the server again to read the game's "
        "state.");
  }
}

// What one answer of the server means: a result, or nothing for another try.
TarnelResult<std::optional<TakenBack>> answered(Desk& desk, const Try& attempt,
                                                const cas::Hash32& id, const SwapOutcome& outcome) {
  const auto& answer = outcome.value;
  if (std::holds_alternative<SwapOutcome::Swapped>(answer)) {
    read_state_after_move(desk);
    // Carries the main that was replaced, which follow_take_back compares with the folder's tip to
    // decide whether the folder moves along.
    return TakenBack{true, id, attempt.main};
  }
  // Main was no longer the one this try was built on. Its commit is dropped, and the next try
  // computes a new one; an error from require_server ends the undo instead.
  if (std::holds_alternative<SwapOutcome::Mismatch>(answer)) {
    TARNEL_TRY(desk.require_server());
    return std::nullopt;
  }
  // Another try rebuilds the undo commit as well as sending it, so it starts from the same checks
  // as the first.
  if (std::holds_alternative<SwapOutcome::SendAgain>(answer)) return std::nullopt;
  if (auto* conflict = std::get_if<SwapOutcome::LockConflict>(&answer)) {
    return std::unexpected(verbs::locks::locks_held_error(
        verbs::locks::blocking_locks(conflict->blocked), "Not taken back", kNothingChanged));
  }
  if (auto* missing = std::get_if<SwapOutcome::Missing>(&answer)) {
    return std::unexpected(could_not_update_main().details(missing->message));
  }
  return std::unexpected(could_not_update_main());
}

}  // namespace

std::string undo_message(const Ship& ship) {
  return undo_subject(ship.subject) + "\n\nTakes back " + ship.short_id + " (\"" + ship.subject +
         "\") by " + ship.author + ".";
}

TarnelResult<TakenBack> take_back(Desk& desk, const Ship& ship, const Commit& ship_commit,
                                  const cas::Hash32& parent) {
  // Found once, ahead of the loop, so a missing signing name stops the undo before anything is
  // sent.
  const SigningName signer = TARNEL_TRY(signing_name(desk.context));
  for (int tries = 1; tries <= kTakeBackTries; ++tries) {
    // Asked on every try, because the ship may have been taken back by someone else while an
    // earlier try was under way.
    if (taken_back_already(desk, ship)) return TakenBack{};
    std::optional<Try> attempt = TARNEL_TRY(undo_commit(desk, ship, ship_commit, parent, signer));
    // The default value has `done` unset, which tells the caller that main held nothing more of
    // the ship.
    if (!attempt) return TakenBack{};
    const auto client = TARNEL_TRY(desk.ossel.need_server());
    TARNEL_TRY(desk.context.stop_if_cancelled());
    // The callback lets a cancel stop a long send. Main still points at its old commit at this
    // stage, so stopping leaves it unchanged.
    auto sent = tarnel::ossel::send::send_commit(desk.ossel, *client, attempt->commit, {},
                                                 [&desk] { return desk.context.stop_if_cancelled(); });
    if (!sent) return std::unexpected(sent.error().error());
    // Past here main moves for everyone.
    TARNEL_TRY(desk.context.stop_if_cancelled());
    const auto answer = TARNEL_TRY(
        desk.ossel.offline_or_error(client->swap(main_swap(desk, *attempt, *sent, signer))));
    if (!answer) return std::unexpected(tolva_client::offline_error());
    std::optional<TakenBack> taken = TARNEL_TRY(answered(desk, *attempt, *sent, *answer));
    // An empty result is the request for another try; errors have already returned through
    // TARNEL_TRY.
    if (taken) return *taken;
  }
  // Reached when each try ended without a swap, so main was not moved by this call.
  return std::unexpected(
      TarnelError("Could not update main: it kept changing. Nothing was changed.")
          .hint("Try again in a moment."));
}

}  // namespace tarnel::verbs::ossel::undo
