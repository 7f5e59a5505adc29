#pragma once
// Letting go of locks, so that other work can hold the files again. A
// work's own locks go without a question. A teammate's lock is taken away
// only after a warning and a yes, or when the caller named that very lock
// by its id and confirmed in advance: an id names one exact lock commit, so
// a lock that changed hands since cannot be removed by it. Every deletion
// is leased on the lock commit that was read.

#include <string>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::locks {

struct UnlockArgs {
  // Held targets by path, folder or file name, or locks by the beginning
  // of their id (4 to 40 hexadecimal digits); blank entries are skipped.
  std::vector<std::string> files;
  // Confirmed in advance; counts only for locks named by their id.
  bool confirm = false;
};

struct Unlocked {
  std::vector<std::string> let_go;  // the targets let go, in the order named
  std::vector<Lock> others;         // the named locks of other work
  // Nothing was let go: a teammate's lock needed a yes and nobody could be
  // asked. The caller asks and calls again with the locks' ids confirmed.
  bool needs_confirmation = false;

  friend bool operator==(const Unlocked&, const Unlocked&) = default;
};

TarnelResult<Unlocked> unlock(context::Context& context, const UnlockArgs& args);

}  // namespace tarnel::verbs::locks
