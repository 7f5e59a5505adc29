/*
 * Finishes an undo once main is settled: it records the local state, tells the person where the
 * work went, and lays the kept work back into the folder when nothing of their own would be
 * covered. The same ending serves a ship undone earlier: the commits since the ship are searched
 * for its undo, and if the work is not kept yet, it is set aside against that undo and its parent
 * and then passed through after_take_back. The kept name ties the steps together, as it keys both
 * the server's works and the local ones.
 */
#include "verbs/ossel/undo/after_take_back.h"

#include <string>
#include <utility>

#include "context/shell_words.h"
#include "platform/try.h"
#include "verbs/ossel/desk/walks.h"
#include "verbs/ossel/undo/set_aside.h"

namespace tarnel::verbs::ossel::undo {
namespace {

using desk::Desk;
using tarnel::ossel::Commit;
using tarnel::ossel::CommitKind;

constexpr std::string_view kVerb = "undo";

void say_kept_as(Desk& desk, const std::string& name) {
  desk.context.out("  The work is kept as \"" + name + "\". To pick it up and fix it: " +
                   desk.context.cmd("start", context::shell_word(name), "name: \"" + name + "\""));
}

// Whether the folder stands on the kept work with nothing of its own: no
// save since the ship and no unsaved change.
TarnelResult<bool> on_the_bare_work(Desk& desk, const std::string& name) {
  if (desk.local.work != name || !desk.local.works.contains(name)) return false;
  // A local head marks saves made on this work, and laying the kept commit would replace that
  // head.
  if (TARNEL_TRY(desk.work_named(name))->head) return false;
  const Commit tip = TARNEL_TRY(desk.head_commit());
  return TARNEL_TRY(desk.ossel.changes(desk.journal, tip.tree_root)).empty();
}

TarnelResult<void> lay_kept_work(Desk& desk, const std::string& name,
                                 const std::string& commit_hex) {
  // Dereferenced without a check, so `commit_hex` must be a full hash in hex. set_aside writes it
  // with to_hex.
  const cas::Hash32 id = *cas::Hash32::from_hex(commit_hex);
  const Commit kept = TARNEL_TRY(desk.ossel.commit(id));
  // The files are laid before the work's record changes, so a failed lay returns with head and
  // base still as they were.
  TARNEL_TRY(desk.lay_with_progress(kept.tree_root, kept.clashes));
  tarnel::ossel::Work& work = *TARNEL_TRY(desk.work_named_mut(name));
  if (kept.base) work.base = *kept.base;
  work.head = id;
  // The kept commit came from the server's work ref, so it counts as sent as well as being the
  // head.
  work.sent = id;
  work.shipped.reset();
  return desk.save_local_state(kVerb);
}

// The undo on main since the ship that took it back, with its first parent.
TarnelResult<std::optional<std::pair<cas::Hash32, cas::Hash32>>> earlier_undo(
    Desk& desk, const cas::Hash32& ship_id) {
  for (const auto& [id, commit] : TARNEL_TRY(desk::commits_since(desk, ship_id))) {
    if (commit.kind != CommitKind::Undo || commit.undoes != ship_id) continue;
    if (commit.parents.empty()) return std::nullopt;
    return std::make_pair(id, commit.parents.front());
  }
  return std::nullopt;
}

// Whether the work of a ship taken back earlier is kept anywhere already.
bool kept_already(const Desk& desk, const Ship& ship, const Commit& ship_commit) {
  // A ship without a work name, or one that is itself an undo, has nothing to set aside. Answering
  // true here leads the caller straight to its refusal.
  if (!ship_commit.work || ship_commit.work->empty() || ship.is_undo) return true;
  const std::string name = kept_name(ship, ship_commit);
  if (desk.seen.works.contains(name)) return true;
  auto own = desk.local.works.find(name);
  // A local work without a head holds no saved commit, so it does not count as keeping the work.
  return own != desk.local.works.end() && own->second.head;
}

}  // namespace

TarnelResult<void> after_take_back(Desk& desk, const Ship& ship,
                                   const std::optional<KeptAside>& kept) {
  context::Context& context = desk.context;
  if (!kept) return desk.save_local_state(kVerb);
  // A name without a commit is how set_aside reports a failure, as opposed to nothing at all,
  // which means nothing needed keeping.
  if (!kept->commit) {
    context.out("! Could not set the undone work aside on \"" + kept->name +
                "\". It is not lost: it is still in the game's history as " + ship.short_id + ".");
    context.out("  To try again: " +
                context.cmd("undo", ship.short_id + " --yes",
                            "which: \"" + ship.short_id + "\", confirm: true"));
    return desk.save_local_state(kVerb);
  }
  // Asked before anything is laid, since it compares the folder with the present tip. Both
  // outcomes save the local state once: here directly, below inside lay_kept_work.
  if (!TARNEL_TRY(on_the_bare_work(desk, kept->name))) {
    TARNEL_TRY(desk.save_local_state(kVerb));
    say_kept_as(desk, kept->name);
    return {};
  }
  TARNEL_TRY(lay_kept_work(desk, kept->name, *kept->commit));
  context.out("  The work is still here in your folder, not shipped. Fix it, then " +
              context.cmd("ship") + " again.");
  return {};
}

TarnelResult<Undone> already_taken_back(Desk& desk, const Ship& ship, const Commit& ship_commit,
                                        const cas::Hash32& ship_id) {
  const auto undo = TARNEL_TRY(earlier_undo(desk, ship_id));
  if (undo && !kept_already(desk, ship, ship_commit)) {
    // set_aside gives nothing when the undo's tree already equals what would be kept; control then
    // drops to the refusal at the end.
    if (std::optional<KeptAside> kept =
            set_aside(desk, ship, ship_commit, undo->first, undo->second)) {
      desk.context.out("✓ \"" + ship.subject +
                       "\" had been taken back already, and its work had not been set aside.");
      TARNEL_TRY(after_take_back(desk, ship, kept));
      Undone undone;
      // The outcome names the earlier undo's commit, because no new commit is made on main here.
      undone.commit = undo->first.to_hex();
      undone.ship = ship;
      undone.kept = std::move(kept);
      undone.taken_back = true;
      return undone;
    }
  }
  return std::unexpected(TarnelError("There is nothing left of \"" + ship.subject +
                                     "\" to take back. It has already been undone."));
}

}  // namespace tarnel::verbs::ossel::undo
