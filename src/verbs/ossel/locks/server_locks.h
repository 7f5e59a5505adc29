#pragma once
// A hosted game's locks as the coordination server keeps them, read the way
// who and the hosted save show them: as the system's own locks in target
// order, and the warnings that other work holds what this work changes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cas/types.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::ossel::locks {

// Every server lock as a Lock, sorted by target in byte order; locks on one
// target keep the server's order.
std::vector<verbs::locks::Lock> all(const std::vector<cas::LockSpec>& locks);

// The locks, in the server's order, of other work than `work` (every lock
// when none is given) that overlap one of the targets.
std::vector<cas::LockSpec> in_the_way(const std::vector<cas::LockSpec>& locks, std::optional<std::string_view> work,
                                      const std::vector<std::string>& targets);

// One line per other work whose locks overlap one of the changed targets,
// in the order each work is first met; every lock counts as another's when
// no work is given.
std::vector<std::string> warnings(const std::vector<cas::LockSpec>& locks, std::optional<std::string_view> work,
                                  const std::vector<std::string>& changed);

}  // namespace tarnel::verbs::ossel::locks
