#include "verbs/ossel/locks/hold.h"

#include "verbs/shared_steps.h"

namespace tarnel::verbs::ossel::locks {

TarnelResult<verbs::locks::Locked> lock(context::Context&, const verbs::locks::LockArgs&) {
  return std::unexpected(hosted_not_yet());
}

TarnelResult<verbs::locks::Unlocked> unlock(context::Context&, const verbs::locks::UnlockArgs&) {
  return std::unexpected(hosted_not_yet());
}

}  // namespace tarnel::verbs::ossel::locks
