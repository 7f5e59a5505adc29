/*
 * Takes, upgrades and lets go of the locks a work needs on its changed files. claim_edited narrows
 * the touched paths to changed ones and passes them to claim, which takes the free lockable ones
 * through take_free and reports the locks in the way. hold_changed does the same duty for a work's
 * changes as a whole and, at a save, also drops saved locks that are no longer needed. Lock refs
 * are read from the local repository, so they are fetched again whenever a push is refused.
 */
#include "verbs/locks/claim.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "platform/try.h"
#include "verbs/commit.h"
#include "verbs/locks/drop.h"
#include "verbs/locks/in_the_way.h"
#include "verbs/locks/live.h"
#include "verbs/ossel/locks/claim_edited.h"
#include "verbs/work.h"

namespace tarnel::verbs::locks {
namespace {

bool holds(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Lets go again of the taken files that main changed while they were being
// taken; they move from `taken` to `behind`.
TarnelResult<void> drop_late(context::Context& context, const std::string& work, Claim& claimed) {
  std::vector<std::string> late = TARNEL_TRY(behind_main(context, claimed.taken));
  if (late.empty()) return {};
  std::vector<Lock> all = TARNEL_TRY(read_locks(context));
  std::unordered_set<std::string> late_refs;
  for (const std::string& path : late) late_refs.insert(lock_ref(path));
  std::vector<RefAndCommit> pairs;
  for (const Lock& lock : all) {
    // The ref picks out the late files; the work test keeps another work's lock on the same file
    // out of the drop.
    if (lock.work == work && late_refs.contains(lock.ref_name)) pairs.push_back({lock.ref_name, lock.id});
  }
  TARNEL_TRY(drop_locks(context, pairs));
  std::erase_if(claimed.taken, [&](const std::string& path) { return holds(late, path); });
  claimed.behind.insert(claimed.behind.end(), late.begin(), late.end());
  return {};
}

// Takes what is free for the work; the locks as they stand afterwards,
// when they were read again.
TarnelResult<std::optional<std::vector<Lock>>> take_free(context::Context& context, const std::string& work,
                                                         const std::vector<std::string>& lockable,
                                                         const std::vector<Lock>& locks, Claim& claimed) {
  using Again = std::optional<std::vector<Lock>>;
  // An empty result, here and on the next two lines, tells claim() to go on with the locks it
  // already has.
  if (not_held(locks, lockable).empty()) return Again();
  if (!ensure_git_identity(context)) return Again();
  if (!TARNEL_TRY(fetch_remote(context))) return Again();
  claimed.reached = true;
  // Worked out again after the fetch, since a teammate may have locked one of the files after
  // `locks` was read.
  std::vector<Lock> kept = TARNEL_TRY(kept_as(context, work));
  std::vector<std::string> free = not_held(kept, lockable);
  claimed.behind = TARNEL_TRY(behind_main(context, free));
  std::erase_if(free, [&](const std::string& path) { return holds(claimed.behind, path); });
  // The locks just fetched, so that a teammate's lock met here is reported.
  if (free.empty()) return Again(std::move(kept));
  // Remembers the main that behind_main has just checked against. If main moves from commit A to B
  // while the locks are being pushed, the second fetch shows the difference and drop_late checks
  // the taken files again.
  auto before = TARNEL_TRY(main_commit(context));
  // On a refusal `taken` stays empty, and the refreshed locks let claim() report who came first.
  if (TARNEL_TRY(take_locks(context, work, free)).refused) {
    TARNEL_TRY(fetch_locks(context));
    return Again(TARNEL_TRY(read_locks(context)));
  }
  claimed.taken = free;
  if (TARNEL_TRY(fetch_remote(context)) && TARNEL_TRY(main_commit(context)) != before) {
    TARNEL_TRY(drop_late(context, work, claimed));
  }
  return Again(TARNEL_TRY(read_locks(context)));
}

}  // namespace

TarnelResult<Claim> claim_edited(context::Context& context, const std::vector<std::string>& paths) {
  if (context.ossel) return ossel::locks::claim_edited(context, paths);
  if (TARNEL_TRY(context.git.busy())) return Claim{};
  std::unordered_set<std::string> changed;
  for (const git::StatusEntry& entry : TARNEL_TRY(context.git.status_entries())) changed.insert(entry.path);
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    // Keeps the caller's order and drops repeats, so a path given twice is claimed once.
    if (changed.contains(path) && !holds(kept, path)) kept.push_back(path);
  }
  return claim(context, kept);
}

TarnelResult<Claim> claim(context::Context& context, const std::vector<std::string>& paths) {
  if (context.ossel) return ossel::locks::claim_edited(context, paths);
  Claim claimed;
  if (paths.empty()) return claimed;
  auto work = TARNEL_TRY(work_in_progress(context));
  std::vector<std::string> lockable = TARNEL_TRY(lockable_among(context, paths));
  std::vector<Lock> locks = TARNEL_TRY(live_locks(context, work));
  // Without a work in progress or a remote nothing is taken, but locks in the way are still
  // reported.
  if (work && context.has_remote) {
    auto again = TARNEL_TRY(take_free(context, *work, lockable, locks, claimed));
    if (again) locks = std::move(*again);
  }
  // Asks about the given paths, not just the lockable ones. The locks are copied, since `locks`
  // ends with this call.
  for (const Lock* lock : in_the_way(locks, work, paths)) claimed.in_the_way.push_back(*lock);
  return claimed;
}

TarnelResult<Holds> hold_changed(context::Context& context, std::string_view work, bool saved) {
  ChangedLockable changes = TARNEL_TRY(changed_lockable(context));
  return hold_changed(context, work, saved, changes, TARNEL_TRY(read_locks(context)));
}

TarnelResult<Holds> hold_changed(context::Context& context, std::string_view work, bool saved,
                                 const ChangedLockable& changes, std::vector<Lock> locks, NewLocks new_locks) {
  Holds holds_now;
  // The lock refs of what the work changes, hashed only once a lock of this
  // work needs weighing against them.
  std::optional<std::unordered_set<std::string>> changed_refs;
  auto changes_ref = [&](const std::string& ref) {
    if (!changed_refs) {
      changed_refs.emplace();
      for (const std::string& path : changes.changed) changed_refs->insert(lock_ref(path));
    }
    return changed_refs->contains(ref);
  };
  // Whether `locks` still tells this work's saved locks on files it no
  // longer changes: a write that went through only added locks on files it
  // changes, while a refused one may have left anything.
  bool current = true;
  // The first attempt trusts the caller's locks. After a refusal the refs are fetched and the
  // items worked out afresh, so a file a teammate has just locked drops out; a second refusal ends
  // the attempts with `held` empty.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (!current) locks = TARNEL_TRY(read_locks(context));
    current = true;
    std::vector<std::string> to_take = not_held(locks, changes.lockable);
    // A new lock goes in without an id, a claimed lock to be made saved with the id it has now. If
    // nobody holds a.png and this work has claimed b.png, a save writes two items, yet `held`
    // names only a.png.
    std::vector<LockItem> items;
    for (const std::string& path : to_take) items.push_back({path, std::nullopt});
    if (saved) {
      for (const Lock& lock : locks) {
        if (lock.work == work && !lock.saved && changes_ref(lock.ref_name)) items.push_back({lock.target, lock.id});
      }
    }
    if (items.empty()) break;
    // Set before the write, because a refusal leads to a fetch that may change the refs as well.
    holds_now.refs_changed = true;
    if (!TARNEL_TRY(write_locks(context, work, items, saved, new_locks)).refused) {
      holds_now.held = std::move(to_take);
      break;
    }
    current = false;
    if (attempt == 2 || !TARNEL_TRY(fetch_locks(context))) break;
  }
  if (!saved) return holds_now;
  if (!current) locks = TARNEL_TRY(read_locks(context));
  std::vector<RefAndCommit> stale;
  std::vector<std::string> targets;
  for (const Lock& lock : locks) {
    // Only saved locks count as stale; a claimed lock on a file that is not among the changes
    // stays, as its edit may still be unsaved.
    if (lock.work == work && lock.saved && !changes_ref(lock.ref_name)) {
      stale.push_back({lock.ref_name, lock.id});
      targets.push_back(lock.target);
    }
  }
  if (stale.empty()) return holds_now;
  holds_now.refs_changed = true;
  // `let_go` is filled only when no part of the drop was refused, while `refs_changed` is set
  // either way.
  if (!TARNEL_TRY(drop_locks(context, stale)).refused) holds_now.let_go = std::move(targets);
  return holds_now;
}

TarnelResult<std::vector<std::string>> unheld_changes(context::Context& context) {
  ChangedLockable changes = TARNEL_TRY(changed_lockable(context));
  std::vector<Lock> locks = TARNEL_TRY(read_locks(context));
  // Locks of this work count as held too, so an empty result means that each lockable change has a
  // lock, whosever it is.
  return not_held(locks, changes.lockable);
}

}  // namespace tarnel::verbs::locks
