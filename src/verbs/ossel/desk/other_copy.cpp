/*
 * Compares the copy of a work that the server was last seen to hold with the folder's own head,
 * and joins them by doing nothing, by laying the server's version, or by a combine commit with
 * both as parents. The ancestry of the two commits decides which. On the paths that change the
 * folder, the files are laid first, the work's head in memory moves next and save_local_state
 * comes last, so a failed lay leaves the head where it was.
 */
#include "verbs/ossel/desk/other_copy.h"

#include "ossel/combine/side.h"
#include "platform/try.h"
#include "verbs/ossel/desk/record.h"
#include "verbs/ossel/desk/walks.h"

namespace tarnel::verbs::ossel::desk {
namespace {

using tarnel::ossel::CommitKind;

// `first` is the path that is a file on one side and `second` a path below it on the other, such
// as "art/rock" and "art/rock/moss.png".
TarnelError file_and_folder(const std::pair<std::string, std::string>& collision) {
  return TarnelError(collision.first + " is a file in one of the two and a folder in the other, with " +
                     collision.second + " in it, and it cannot be both.")
      .hint("Rename or move yours, then save again. Your work is saved, and nothing was moved.");
}

// Lays the server's copy `theirs` (commit `id`) and makes it the work's
// head; the record changes only once the lay went through.
TarnelResult<void> take_their_copy(Desk& desk, std::string_view name, const cas::Hash32& id,
                                   const Commit& theirs, const cas::Hash32& their_base) {
  TARNEL_TRY(desk.lay_with_progress(theirs.tree_root, theirs.clashes));
  Work& work = *TARNEL_TRY(desk.work_named_mut(name));
  if (!work.head) {
    // For a work that already has a head, the caller has set `sent` to this same commit before
    // walking the history.
    work.sent = id;
    work.shipped.reset();
  }
  work.head = id;
  work.base = their_base;
  if (!work.agent) work.agent = theirs.agent;
  return desk.save_local_state("combine");
}

}  // namespace

TarnelResult<bool> bring_in_other_copy(Desk& desk, std::string_view name) {
  auto branch = desk.seen.works.find(std::string(name));
  if (branch == desk.seen.works.end()) return false;
  const cas::Hash32 copy = branch->second;
  Work* work = TARNEL_TRY(desk.work_named_mut(name));
  if (work->head == copy) {
    // This changes memory only: on a false answer nothing has been saved here, and `sent` reaches
    // the disk with the next save_local_state.
    work->sent = copy;
    return false;
  }
  const Commit theirs = TARNEL_TRY(desk.ossel.commit(copy));
  const cas::Hash32 their_base = theirs.base.value_or(work->base);
  if (!work->head) {
    TARNEL_TRY(take_their_copy(desk, name, copy, theirs, their_base));
    return true;
  }

  const cas::Hash32 head = *work->head;
  work->sent = copy;
  // With a history A, B, C: head C and copy B need nothing, while head B and copy C lay C forward.
  // Head C and copy D, both made from B, pass both tests and are combined since B.
  if (TARNEL_TRY(is_ancestor(desk, copy, head))) return false;
  if (TARNEL_TRY(is_ancestor(desk, head, copy))) {
    TARNEL_TRY(take_their_copy(desk, name, copy, theirs, their_base));
    return true;
  }

  // Both went on from a common point. Of the two bases the older one is
  // the fallback base of the combine, and the newer one is recorded.
  const cas::Hash32 my_base = work->base;
  const cas::Hash32 older = TARNEL_TRY(later_commit(desk, my_base, their_base));
  const cas::Hash32 record_base = older == my_base ? their_base : my_base;
  const cas::Hash32 base = TARNEL_TRY(common_ancestor(desk, head, copy)).value_or(older);
  work = TARNEL_TRY(desk.work_named_mut(name));
  // Set before the combine, because record_combine copies the work's agent into the new commit.
  if (!work->agent) work->agent = theirs.agent;
  TARNEL_TRY(combine_into_work(desk, name, base, copy, record_base,
                               "Bring in the other copy of this work"));
  return true;
}

TarnelResult<void> combine_into_work(Desk& desk, std::string_view name, const cas::Hash32& base,
                                     const cas::Hash32& theirs, const cas::Hash32& record_base,
                                     std::string_view message) {
  // The folder's tip stands for this side below, so the folder must be on this very work.
  TARNEL_TRY(desk.back_to_work(name));
  const cas::Hash32 mine_id = desk.local.tip();
  const Commit base_commit = TARNEL_TRY(desk.ossel.commit(base));
  const Commit mine = TARNEL_TRY(desk.ossel.commit(mine_id));
  const Commit their_commit = TARNEL_TRY(desk.ossel.commit(theirs));
  const tarnel::ossel::combine::Combined combined = TARNEL_TRY(desk.ossel.bring_both_changed(
      {base_commit.tree_root, base_commit.clashes}, {mine.tree_root, mine.clashes},
      {their_commit.tree_root, their_commit.clashes}, their_commit.base.has_value()));
  if (combined.collision) return std::unexpected(file_and_folder(*combined.collision));

  Commit record = TARNEL_TRY(record_combine(desk, name, CommitKind::Combine, std::string(message)));
  record.parents = {mine_id, theirs};
  record.base = record_base;
  record.clashes = combined.clashes;
  record.tree_root = combined.root;
  TARNEL_TRY(desk.lay_with_progress(combined.root, combined.clashes));
  TARNEL_TRY(apply_differences(desk, name, record));
  return desk.save_local_state("combine");
}

}  // namespace tarnel::verbs::ossel::desk
