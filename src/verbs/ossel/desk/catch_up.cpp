#include "verbs/ossel/desk/catch_up.h"

#include <optional>
#include <string>
#include <utility>

#include "ossel/combine/side.h"
#include "platform/try.h"
#include "tolva_client/error.h"
#include "verbs/ossel/desk/record.h"
#include "verbs/ossel/desk/walks.h"

namespace tarnel::verbs::ossel::desk {
namespace {

using tarnel::ossel::Clash;
using tarnel::ossel::CommitKind;

// The commit the server's copy of the work points at, as last seen.
std::optional<cas::Hash32> server_copy(const Desk& desk, std::string_view name) {
  auto found = desk.seen.works.find(std::string(name));
  if (found == desk.seen.works.end()) return std::nullopt;
  return found->second;
}

// Lays the tree of `id` with its clashes into the folder.
TarnelResult<void> lay_commit(Desk& desk, const Commit& commit) {
  return desk.lay_with_progress(commit.tree_root, commit.clashes);
}

TarnelResult<void> lay_main(Desk& desk) {
  const cas::Hash32 root = TARNEL_TRY(desk.ossel.tree_root_of(desk.local.main));
  return desk.lay_with_progress(root, {});
}

TarnelError file_and_folder(const std::pair<std::string, std::string>& collision) {
  return TarnelError(collision.first + " is a file in one of the two and a folder in the other, with " +
                     collision.second + " in it, and it cannot be both.")
      .hint("Rename or move yours, then save again. Your work is saved, and nothing was moved.");
}

// The whole work shipped and nothing in the folder is unsaved: the folder
// moves onto main and the work is left with no saves of its own.
TarnelResult<std::vector<Pulled>> settle_shipped_whole(Desk& desk, std::string_view name,
                                                        const cas::Hash32& ship) {
  const Work& work = *TARNEL_TRY(desk.work_named(name));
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
  const Commit tip = TARNEL_TRY(desk.head_commit());
  return !TARNEL_TRY(desk.ossel.changes(desk.journal, tip.tree_root)).empty();
}

// This computer is behind the server's copy, or has no saves: theirs is
// laid as it stands and becomes the work's head.
TarnelResult<void> take_their_copy(Desk& desk, std::string_view name, const cas::Hash32& id,
                                   const Commit& theirs, const cas::Hash32& their_base,
                                   bool had_head) {
  TARNEL_TRY(lay_commit(desk, theirs));
  Work& work = *TARNEL_TRY(desk.work_named_mut(name));
  work.head = id;
  work.base = their_base;
  if (!had_head) {
    work.sent = id;
    work.shipped.reset();
  }
  if (!work.agent) work.agent = theirs.agent;
  return desk.save_local_state("combine");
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
  const cas::Hash32 tip_before = desk.local.tip();
  caught.brought_in = TARNEL_TRY(bring_in_shipped(desk, name));
  if (TARNEL_TRY(bring_in_other_copy(desk, name))) {
    std::vector<Pulled> more = TARNEL_TRY(bring_in_shipped(desk, name));
    caught.brought_in.insert(caught.brought_in.end(), more.begin(), more.end());
  }
  caught.changed = !caught.brought_in.empty() || desk.local.tip() != tip_before;

  const Work work = *TARNEL_TRY(desk.work_named(name));
  if (work.base == desk.local.main) return caught;
  std::vector<Pulled> ships = TARNEL_TRY(ships_since(desk, work.base));
  caught.brought_in.insert(caught.brought_in.end(), ships.begin(), ships.end());
  caught.changed = true;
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

TarnelResult<std::vector<Pulled>> bring_in_shipped(Desk& desk, std::string_view name) {
  const Work work = *TARNEL_TRY(desk.work_named(name));
  if (!work.head) return std::vector<Pulled>{};
  const cas::Hash32 head = *work.head;
  for (const auto& [ship, shipped] : TARNEL_TRY(ships_of_work_since(desk, name, work.base))) {
    const std::optional<cas::Hash32> copy = server_copy(desk, name);
    const bool copy_beyond = copy && !TARNEL_TRY(is_ancestor(desk, *copy, shipped));
    const bool head_shipped = TARNEL_TRY(is_ancestor(desk, head, shipped));
    if (head_shipped && !copy_beyond) {
      if (TARNEL_TRY(folder_has_changes(desk))) continue;
      return settle_shipped_whole(desk, name, ship);
    }
    if (head_shipped) continue;
    const std::optional<cas::Hash32> common = TARNEL_TRY(common_ancestor(desk, head, shipped));
    if (!common) continue;
    TARNEL_TRY(combine_into_work(desk, name, *common, ship, ship, "Bring in what shipped of this work"));
    if (!server_copy(desk, name)) {
      TARNEL_TRY(desk.work_named_mut(name))->sent.reset();
      TARNEL_TRY(desk.save_local_state("shipped"));
    }
    return std::vector<Pulled>{};
  }
  return std::vector<Pulled>{};
}

TarnelResult<bool> bring_in_other_copy(Desk& desk, std::string_view name) {
  const std::optional<cas::Hash32> copy = server_copy(desk, name);
  if (!copy) return false;
  Work& work = *TARNEL_TRY(desk.work_named_mut(name));
  if (work.head == copy) {
    work.sent = copy;
    return false;
  }
  const Commit theirs = TARNEL_TRY(desk.ossel.commit(*copy));
  const cas::Hash32 their_base = theirs.base.value_or(work.base);
  if (!work.head) {
    TARNEL_TRY(take_their_copy(desk, name, *copy, theirs, their_base, false));
    return true;
  }
  const cas::Hash32 head = *work.head;
  const cas::Hash32 work_base = work.base;
  work.sent = copy;
  if (TARNEL_TRY(is_ancestor(desk, *copy, head))) return false;
  if (TARNEL_TRY(is_ancestor(desk, head, *copy))) {
    TARNEL_TRY(take_their_copy(desk, name, *copy, theirs, their_base, true));
    return true;
  }
  std::optional<cas::Hash32> base = TARNEL_TRY(common_ancestor(desk, head, *copy));
  const cas::Hash32 later = TARNEL_TRY(later_commit(desk, work_base, their_base));
  if (!base) base = later;
  const cas::Hash32 record_base = later == work_base ? their_base : work_base;
  Work& again = *TARNEL_TRY(desk.work_named_mut(name));
  if (!again.agent) again.agent = theirs.agent;
  TARNEL_TRY(combine_into_work(desk, name, *base, *copy, record_base, "Bring in the other copy of this work"));
  return true;
}

TarnelResult<void> combine_into_work(Desk& desk, std::string_view name, const cas::Hash32& base,
                                     const cas::Hash32& theirs, const cas::Hash32& record_base,
                                     std::string_view message) {
  TARNEL_TRY(desk.back_to_work(name));
  const cas::Hash32 mine_id = desk.local.tip();
  const Commit base_commit = TARNEL_TRY(desk.ossel.commit(base));
  const Commit mine = TARNEL_TRY(desk.ossel.commit(mine_id));
  const Commit their_commit = TARNEL_TRY(desk.ossel.commit(theirs));
  const tarnel::ossel::combine::Combined combined = TARNEL_TRY(desk.ossel.bring_both_changed(
      {base_commit.tree_root, base_commit.clashes}, {mine.tree_root, mine.clashes},
      {their_commit.tree_root, their_commit.clashes}, their_commit.base.has_value()));
  if (combined.collision) return std::unexpected(file_and_folder(*combined.collision));

  Commit record = TARNEL_TRY(record_combine(desk, name, CommitKind::Combine, message));
  record.parents = {mine_id, theirs};
  record.base = record_base;
  record.clashes = combined.clashes;
  record.tree_root = combined.root;
  TARNEL_TRY(desk.lay_with_progress(combined.root, combined.clashes));
  TARNEL_TRY(apply_differences(desk, name, record));
  return desk.save_local_state("combine");
}

}  // namespace tarnel::verbs::ossel::desk
