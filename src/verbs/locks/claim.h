#pragma once
// Holding changed files automatically. A file that cannot be combined with
// a teammate's version (a lockable file) is held by the work that changes
// it, so that no other work ships a change to it: claimed while the edit is
// unsaved, turned into a saved lock by the next save that reaches the
// remote, and let go at a save once the work no longer changes it.
//
// Teammates meet only through the remote: every lock ref is pushed under a
// lease, a refused push means somebody moved first, and these steps then
// refresh the lock refs and never overwrite another work's lock.

#include <string>
#include <vector>

#include "context/context.h"
#include "verbs/locks/live.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::locks {

struct Claim {
  std::vector<std::string> taken;  // held for this work now
  std::vector<Lock> in_the_way;    // other work's locks on the asked paths
  std::vector<std::string> behind;  // lockable, but main changed them since the work forked
  bool reached = false;
};

struct Holds {
  std::vector<std::string> held;    // newly held
  std::vector<std::string> let_go;  // saved locks let go
  bool refs_changed = false;        // lock refs here were written or fetched
};

// Holds those of the touched paths that are changed in the folder, lockable
// and held by nobody. Nothing is held while git is in the middle of an
// operation.
TarnelResult<Claim> claim_edited(context::Context& context, const std::vector<std::string>& paths);
TarnelResult<Claim> claim(context::Context& context, const std::vector<std::string>& paths);

// Holds the lockable files the work's saved changes touch; with `saved`,
// turns this work's claimed locks on them into saved ones and lets go of
// saved locks on files the work no longer changes.
TarnelResult<Holds> hold_changed(context::Context& context, std::string_view work, bool saved);
// The same, with the changed files and the lock refs as the caller has just
// read them (changed_lockable, read_locks), the new locks pushed as
// `new_locks` says (write_locks).
TarnelResult<Holds> hold_changed(context::Context& context, std::string_view work, bool saved,
                                 const ChangedLockable& changes, std::vector<Lock> locks,
                                 NewLocks new_locks = NewLocks::InBatches);

// The lockable changed files no lock holds, as the lock refs were last
// fetched.
TarnelResult<std::vector<std::string>> unheld_changes(context::Context& context);

}  // namespace tarnel::verbs::locks
