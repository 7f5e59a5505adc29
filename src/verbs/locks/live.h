#pragma once
// Which locks still count, and which files need locks at all.
//
// A saved lock stops counting by itself once its work no longer changes the
// locked file compared with main: the work's branch is in main, gone from
// the remote, or merging it into main would leave the file as main has it.
// Claimed locks never stop counting by themselves. Everything here reads the
// local refs, so it relies on the remote having been fetched (branches and
// lock refs) at the start of the operation.
//
// Comparisons of a lock's work or target here are exact; comparisons
// through lock refs ignore letter case as lock_ref does and match whole
// targets only, so a lock on a part of a scene never matches its file.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::locks {

// The lock refs of the files a work still changes compared with main, or
// nothing when that cannot be decided (no main, a merge git could not do).
TarnelResult<std::optional<std::set<std::string>>> still_changing(context::Context& context,
                                                                  std::string_view work);

// The saved locks of works other than `work` (of every work when none is
// given) that no longer count, in the list's order. Each work is weighed
// once. Without the standard fetch setting of the remote's branches nothing
// is judged dead, since the remote's branches here may be stale.
TarnelResult<std::vector<const Lock*>> dead(context::Context& context, const std::vector<Lock>& locks,
                                            std::optional<std::string_view> work);

// The locks that count.
TarnelResult<std::vector<Lock>> live_locks(context::Context& context, std::optional<std::string_view> work);

// Drops the dead locks from the remote and here (a refusal only refetches
// the lock refs), then gives the locks that count.
TarnelResult<std::vector<Lock>> kept_as(context::Context& context, std::optional<std::string_view> work);

// The lock refs here as they stand, and the locks that count among them.
struct LockView {
  std::vector<Lock> all;
  std::vector<Lock> live;
  bool dropped = false;  // dead locks were dropped (or refetched when that was refused)
};
// kept_as, with every lock it last read, so that a caller that changes no
// lock ref afterwards need not read them again. `read`: what read_locks
// gave since anything last changed a lock ref; asked here when none.
TarnelResult<LockView> kept_as_read(context::Context& context, std::optional<std::string_view> work,
                                    std::optional<TarnelResult<std::vector<Lock>>> read = std::nullopt);

// The paths that need locks, in the given order: a "lockable" attribute
// decides when set or unset; otherwise large files, files git does not
// merge, kinds never combined line by line and files with binary content.
TarnelResult<std::vector<std::string>> lockable_among(context::Context& context,
                                                      const std::vector<std::string>& paths);

struct ChangedLockable {
  std::vector<std::string> changed;   // what HEAD still changes compared with main
  std::vector<std::string> lockable;  // the lockable ones among them
};
TarnelResult<ChangedLockable> changed_lockable(context::Context& context);

// The given paths that main changed since the current work forked from it.
TarnelResult<std::vector<std::string>> behind_main(context::Context& context, const std::vector<std::string>& paths);

// Selections over a list of locks.

// The locks whose work is exactly `work`.
std::vector<const Lock*> held_by(const std::vector<Lock>& locks, std::string_view work);
// The paths no lock holds as a whole file, in the given order.
std::vector<std::string> not_held(const std::vector<Lock>& locks, const std::vector<std::string>& paths);

struct ToDrop {
  std::vector<std::string> targets;  // every lock's target, in the list's order
  std::vector<const Lock*> named;    // for each name in turn, the locks on exactly that target
};
ToDrop locks_to_drop(const std::vector<Lock>& locks, const std::vector<std::string>& names);

// For each target in turn, the first lock on it (by lock ref), kept when it
// belongs to other work than `work` or, with `same_work`, to `work` itself.
std::vector<const Lock*> locks_on(const std::vector<Lock>& locks, const std::vector<std::string>& targets,
                                  std::string_view work, bool same_work);

// The targets of the locks of `lock`'s work, in the list's order.
std::vector<std::string> same_work_targets(const std::vector<Lock>& locks, const Lock& lock);

}  // namespace tarnel::verbs::locks
