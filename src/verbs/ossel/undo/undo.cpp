/*
 * Routes an undo by the clashes listed in the folder's tip commit: with clashes it goes to
 * back_out_of_clash, without them to take_ship_back. The second path picks a ship, describes it,
 * refuses or asks where needed, calls take_back to move main, and leaves the follow-up work to
 * took_back. The open Desk is passed down as a reference to an optional, so that it can be closed
 * while a question waits for its answer and opened again afterwards. What has to outlive that gap
 * is held by value in Chosen.
 */
#include "verbs/ossel/undo/undo.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "git_bridge/mirror.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/undo/after_take_back.h"
#include "verbs/ossel/undo/back_out_clash.h"
#include "verbs/ossel/undo/follow_take_back.h"
#include "verbs/ossel/undo/set_aside.h"
#include "verbs/ossel/undo/take_back.h"
#include "verbs/ossel/who/recent_ships.h"
#include "verbs/pick_ship.h"
#include "verbs/signing.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::undo {
namespace {

using desk::Desk;
using tarnel::ossel::Commit;

constexpr std::size_t kShipsToPickFrom = 30;

// Given when the tip has clashes but the caller named something other than the clash, since taking
// a ship back has to wait until the clash is gone.
TarnelError clash_in_the_way(const context::Context& context) {
  return TarnelError("You are in the middle of sorting out a clash, so no ship was taken back.")
      .hints(std::vector<std::string>{
          "Nothing was changed. Deal with the clash first:", "  Finish it: " + context.cmd("save"),
          "  Or back out of it: " + context.cmd("undo", {}, "nothing else set"),
          "Then take the ship back."});
}

// Built from the ship's short id and not from what the caller typed, with the confirmation already
// in it, so that repeating it can pass named_with_confirmation for an agent too.
std::string named_undo(const context::Context& context, const Ship& ship) {
  return context.cmd("undo", ship.short_id + " --yes",
                     "which: \"" + ship.short_id + "\", confirm: true");
}

// The start of a hosted commit's id, as an agent names a ship.
bool could_be_id_start(std::string_view which) {
  // At four digits or more a plain number passes as well: "1234" and "a1b2" count as ids, while
  // "12" does not and still leads to the question. The upper bound is 32 bytes written as hex.
  return which.size() >= 4 && which.size() <= 64 && std::ranges::all_of(which, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A number, or nothing, may name another ship once a teammate ships, so an
// agent is asked all the same unless it named the ship by id.
bool named_with_confirmation(const context::Context& context, std::string_view which,
                             bool confirm) {
  // A confirmation without a name is not enough in either mode: the ship it would fall on has not
  // been seen by the caller yet.
  if (!confirm || which.empty()) return false;
  if (context.mode == context::Mode::Agent) return could_be_id_start(which);
  return true;
}

// With `named` set no question follows, so the note about where the work goes is left out. It is
// left out for an undo too, because took_back sets no work aside for one.
void say_ship(context::Context& context, const Ship& ship, bool named) {
  context.out("This takes back \"" + ship.subject + "\" (" + ship.author + ", " +
              text::ago(ship.time) + ") for everyone.");
  context.out("  It changed: " + (ship.files.empty() ? std::string("nothing")
                                                     : text::file_list(ship.files, kNamedFiles)));
  if (!named && !ship.is_undo) {
    context.out(
        "  The work is not thrown away: it goes back to its branch, unshipped, so it can be fixed "
        "and shipped again.");
  }
}

// Taking an undo back puts the work it took out back on main: an agent may
// not do that for work an agent made, which nobody may have looked over.
TarnelResult<void> refuse_agent_put_back(Desk& desk, const Ship& ship, const Commit& ship_commit) {
  // Passes unless an agent is asking, the ship is an undo, and its commit records what it undid. A
  // person may put back the same work.
  if (!desk.context.agent || !ship.is_undo || !ship_commit.undoes) return {};
  const Commit undone = TARNEL_TRY(desk.ossel.commit(*ship_commit.undoes));
  const std::optional<std::string> agent = agent_of(undone);
  if (!agent) return {};
  return std::unexpected(
      TarnelError("Not put back: " + *agent +
                  " made that work, and a person has to have looked it over.")
          .hints(std::vector<std::string>{
              "Ask the user to look it over and put it back themselves: tarnel undo " +
                  ship.short_id + " --yes",
              "Nothing was changed."})
          .kind(ErrorKind::NeedsPerson));
}

// Nothing when the person said yes; else the outcome to give.
std::optional<Undone> declined(context::Context& context, const Ship& ship) {
  // Three outcomes are told apart: yes, no, and no answer at all, which is what remains when the
  // question could not be settled here.
  const std::uint8_t answer = context.confirm("Go ahead?");
  if (answer == context::kYes) return std::nullopt;
  Undone undone;
  undone.ship = ship;
  if (answer == context::kNo) {
    context.out("Nothing was changed.");
    return undone;
  }
  context.out("");
  context.out("Nothing was changed. To go ahead: " + named_undo(context, ship));
  if (context.mode == context::Mode::Agent) {
    context.out(
        "  The id names this exact ship, so the right one is taken back even if a teammate ships "
        "in the meantime.");
  }
  // Sets an unanswered question apart from a plain no, which returns the same ship without this
  // flag.
  undone.needs_confirmation = true;
  return undone;
}

// The ship, its id and its commit, chosen from main's recent ships.
struct Chosen {
  Ship ship;
  cas::Hash32 id;
  Commit commit;
};

// Nothing is changed here. On success the commit has at least one parent, and take_ship_back
// relies on that when it takes the first one.
TarnelResult<Chosen> choose_ship(Desk& desk, std::string_view which) {
  Ship ship = TARNEL_TRY(pick_ship(desk.context, who::recent_ships(desk, kShipsToPickFrom), which));
  const std::optional<cas::Hash32> id = cas::Hash32::from_hex(ship.id);
  if (!id)
    return std::unexpected(TarnelError("A ship is not named as one.").kind(ErrorKind::Broken));
  Commit commit = TARNEL_TRY(desk.ossel.commit(*id));
  if (commit.parents.empty()) {
    return std::unexpected(
        TarnelError("\"" + ship.subject +
                    "\" is where the project began, so there is nothing before it to go back to.")
            .hint("Nothing was changed."));
  }
  return Chosen{std::move(ship), *id, std::move(commit)};
}

// Runs once main has moved on the server, so an error returned from here does not mean that the
// ship is still on main.
TarnelResult<Undone> took_back(Desk& desk, const Chosen& chosen, const TakenBack& taken) {
  context::Context& context = desk.context;
  // Taking back an undo puts what it undid back on main.
  context.out("✓ Took back \"" + chosen.ship.subject + "\"." +
              (chosen.ship.is_undo ? " Main has what it took back again." : " Main no longer has it."));
  std::optional<KeptAside> kept;
  // Comes before after_take_back, which is handed the result. For an undo `kept` stays empty.
  if (!chosen.ship.is_undo)
    kept = set_aside(desk, chosen.ship, chosen.commit, taken.commit, taken.old_main);
  TARNEL_TRY(after_take_back(desk, chosen.ship, kept));
  TARNEL_TRY(follow_take_back(desk, taken));
  // Main moved as after a ship, and its mirror follows it the same way.
  if (auto mirrored = git_bridge::after_ship(context, taken.commit); !mirrored) {
    context.out("! The code was not mirrored: " + mirrored.error().to_string());
  }
  context.out("  Changed your mind? Run " + context.cmd("undo") +
              " again to put it straight back.");
  Undone undone;
  undone.commit = taken.commit.to_hex();
  undone.ship = chosen.ship;
  undone.kept = std::move(kept);
  undone.taken_back = true;
  return undone;
}

TarnelResult<Undone> take_ship_back(context::Context& context, std::optional<Desk>& desk,
                                    std::string_view which, bool confirm) {
  // The signing name and the server are checked first, so that nobody is asked to confirm
  // something that would then fail for want of either.
  TARNEL_TRY(signing_name(context));
  TARNEL_TRY(desk->require_server());
  const Chosen chosen = TARNEL_TRY(choose_ship(*desk, which));
  const bool named = named_with_confirmation(context, which, confirm);
  say_ship(context, chosen.ship, named);
  TARNEL_TRY(refuse_agent_put_back(*desk, chosen.ship, chosen.commit));
  if (!named) {
    // The desk is closed before the question, so the folder is not kept busy for as long as the
    // person thinks.
    desk.reset();
    if (std::optional<Undone> outcome = declined(context, chosen.ship)) return std::move(*outcome);
    // The ship is not picked again after the wait: the one that was described is the one taken
    // back, even if a newer ship has arrived. take_back works from main as it is by then.
    desk.emplace(TARNEL_TRY(desk::open_hosted_game(context)));
    TARNEL_TRY(desk->require_server());
  }
  const TakenBack taken =
      TARNEL_TRY(take_back(*desk, chosen.ship, chosen.commit, chosen.commit.parents.front()));
  if (taken.done) return took_back(*desk, chosen, taken);
  // Not done means that main no longer held the ship's changes, so there is no undo commit to
  // report.
  return already_taken_back(*desk, chosen.ship, chosen.commit, chosen.id);
}

}  // namespace

std::optional<std::string> agent_of(const std::optional<Commit>& commit) {
  if (!commit) return std::nullopt;
  return commit->agent;
}

// Opens the desk that both paths use and reads the tip to choose between them.
TarnelResult<Undone> back_out(context::Context& context, const UndoArgs& args) {
  std::optional<Desk> desk;
  desk.emplace(TARNEL_TRY(desk::open_hosted_game(context)));
  const Commit tip = TARNEL_TRY(desk->ossel.commit(desk->local.tip()));
  const std::string which(text::trim(args.which));
  if (!tip.clashes.empty()) {
    const std::string lowered = text::ascii_lower(which);
    // With a clash waiting, nothing or "clash" in any letter case backs out of it; "3" or an id is
    // refused.
    if (!lowered.empty() && lowered != "clash") return std::unexpected(clash_in_the_way(context));
    return back_out_of_clash(context, desk, lowered, args.confirm);
  }
  // Caught here so that the word is not looked up as the name of a ship.
  if (text::ascii_lower(which) == "clash") {
    return std::unexpected(
        TarnelError(
            "There is no clash waiting to be sorted out, so there is nothing to back out of.")
            .hint("Nothing was changed."));
  }
  return take_ship_back(context, desk, which, args.confirm);
}

}  // namespace tarnel::verbs::ossel::undo
