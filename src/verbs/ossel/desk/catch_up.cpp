/*
 * Brings a work up to date in a fixed order: the server's state, what shipped of the work, the
 * server's other copy of it, then the rest of main. Each step changes the work's record in the
 * Desk's local state, so the next one looks the record up afresh. A work with a head is combined
 * with the newer version; one without has main laid over the folder instead.
 */
#include "verbs/ossel/desk/catch_up.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/try.h"
#include "tolva_client/error.h"
#include "verbs/ossel/desk/other_copy.h"
#include "verbs/ossel/desk/ships.h"
#include "verbs/ossel/desk/walks.h"

namespace tarnel::verbs::ossel::desk {
namespace {

// The commit the server's copy of the work points at, as last seen.
std::optional<cas::Hash32> server_copy(const Desk& desk, std::string_view name) {
  auto found = desk.seen.works.find(std::string(name));
  if (found == desk.seen.works.end()) return std::nullopt;
  return found->second;
}

TarnelResult<void> lay_main(Desk& desk) {
  const cas::Hash32 root = TARNEL_TRY(desk.ossel.tree_root_of(desk.local.main));
  return desk.lay_with_progress(root, {});
}

// The whole work shipped and nothing in the folder is unsaved: the folder
// moves onto main and the work is left with no saves of its own.
TarnelResult<std::vector<Pulled>> settle_shipped_whole(Desk& desk, std::string_view name,
                                                        const cas::Hash32& ship) {
  const Work& work = *TARNEL_TRY(desk.work_named(name));
  // Asked before base moves to main below, since the list starts from the old base.
  std::vector<Pulled> ships = TARNEL_TRY(ships_since(desk, work.base));
  TARNEL_TRY(lay_main(desk));
  Work& record = *TARNEL_TRY(desk.work_named_mut(name));
  record.head.reset();
  record.sent.reset();
  record.agent.reset();
  record.base = desk.local.main;
  record.shipped = ship;
  desk.local.at = desk.local.main;
  TARNEL_TRY(desk.save_local_state("shipped"));
  return ships;
}

// Whether the folder holds work not yet saved against its tip.
TarnelResult<bool> folder_has_changes(Desk& desk) {
  // Compares with the folder's own tip, not with main, so ships not yet brought in do not count as
  // changes.
  const Commit tip = TARNEL_TRY(desk.head_commit());
  return !TARNEL_TRY(desk.ossel.changes(desk.journal, tip.tree_root)).empty();
}

}  // namespace

TarnelResult<CatchUp> bring_in_main(Desk& desk, std::string_view name, bool loud) {
  TARNEL_TRY(desk.back_to_work(name));
  CatchUp caught;
  caught.reached = TARNEL_TRY(desk.server_state());
  if (!caught.reached) {
    if (loud) return std::unexpected(tolva_client::offline_error());
    return caught;
  }
  // Taken after server_state, which may move local.main, so that only the steps below count as a
  // change of tip.
  const cas::Hash32 tip_before = desk.local.tip();
  caught.brought_in = TARNEL_TRY(bring_in_shipped(desk, name));
  if (TARNEL_TRY(bring_in_other_copy(desk, name))) {
    // The head may be another one now, so the ships are tested against it once more.
    std::vector<Pulled> more = TARNEL_TRY(bring_in_shipped(desk, name));
    caught.brought_in.insert(caught.brought_in.end(), more.begin(), more.end());
  }
  caught.changed = !caught.brought_in.empty() || desk.local.tip() != tip_before;

  const Work work = *TARNEL_TRY(desk.work_named(name));
  // Also the way out after settle_shipped_whole, which has already set base to main.
  if (work.base == desk.local.main) return caught;
  std::vector<Pulled> ships = TARNEL_TRY(ships_since(desk, work.base));
  caught.brought_in.insert(caught.brought_in.end(), ships.begin(), ships.end());
  caught.changed = true;
  // The old base is handed over as the point both sides started from, and main as the side to
  // bring in.
  if (work.head) {
    const cas::Hash32 main = desk.local.main;
    TARNEL_TRY(combine_into_work(desk, name, work.base, main, main, "Bring in the latest from main"));
    return caught;
  }
  TARNEL_TRY(lay_main(desk));
  Work& record = *TARNEL_TRY(desk.work_named_mut(name));
  record.base = desk.local.main;
  if (record.shipped) desk.local.at = desk.local.main;
  TARNEL_TRY(desk.save_local_state("combine"));
  return caught;
}

// Acts on the first ship it can settle or combine and returns; ships it can do nothing with are
// passed over. Only the whole-work case gives back a list.
TarnelResult<std::vector<Pulled>> bring_in_shipped(Desk& desk, std::string_view name) {
  const Work work = *TARNEL_TRY(desk.work_named(name));
  if (!work.head) return std::vector<Pulled>{};
  const cas::Hash32 head = *work.head;
  for (const auto& [ship, shipped] : TARNEL_TRY(ships_of_work_since(desk, name, work.base))) {
    const std::optional<cas::Hash32> copy = server_copy(desk, name);
    // The server's copy holds saves the ship lacks. With head A, shipped B built on A and copy C
    // built on B, head_shipped is true but so is this, and the ship is passed over instead of
    // dropping the work's head.
    const bool copy_beyond = copy && !TARNEL_TRY(is_ancestor(desk, *copy, shipped));
    const bool head_shipped = TARNEL_TRY(is_ancestor(desk, head, shipped));
    if (head_shipped && !copy_beyond) {
      // Settling lays main into the folder, so it waits while there are unsaved changes.
      if (TARNEL_TRY(folder_has_changes(desk))) continue;
      return settle_shipped_whole(desk, name, ship);
    }
    if (head_shipped) continue;
    const std::optional<cas::Hash32> common = TARNEL_TRY(common_ancestor(desk, head, shipped));
    if (!common) continue;
    TARNEL_TRY(combine_into_work(desk, name, *common, ship, ship, "Bring in what shipped of this work"));
    // With no copy of the work on the server as last seen, the record of what was sent is cleared
    // and the state saved again.
    if (!server_copy(desk, name)) {
      TARNEL_TRY(desk.work_named_mut(name))->sent.reset();
      TARNEL_TRY(desk.save_local_state("shipped"));
    }
    return std::vector<Pulled>{};
  }
  return std::vector<Pulled>{};
}

}  // namespace tarnel::verbs::ossel::desk
