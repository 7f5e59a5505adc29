#pragma once
// Ending locks: a lock ends when its ref is deleted on the remote and here.
// Every deletion carries a lease on the lock commit the caller has seen, and
// each batch is atomic on the remote: a lock that a teammate took over or
// renewed meanwhile is not deleted, and then no lock of that batch is.

#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::locks {

struct RefAndCommit {
  std::string ref;
  std::string commit;  // the lock commit the ref must still point to
};

// Deletes the refs in batches of at most 50; each pushed batch is then
// deleted here. A refused batch stops it: earlier batches stay deleted, the
// rest stay as they were. Nothing to drop runs no git.
TarnelResult<PushOutcome> drop_locks(context::Context& context, const std::vector<RefAndCommit>& pairs);

struct Released {
  bool refused = false;
  std::vector<std::string> targets;  // let go, in target order
};

// Lets go of every lock whose work is exactly `work` (ship does, once the
// work has reached main).
TarnelResult<Released> release_work(context::Context& context, std::string_view work);

}  // namespace tarnel::verbs::locks
