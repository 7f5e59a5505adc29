#pragma once
// Lock steps that holding, letting go, saving and showing who is doing what
// share: the coordination server's locks as the system's own, whether one
// lock target covers another, the refusal for locks held on a hosted game,
// and the warnings that other work holds files this work changed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cas/types.h"
#include "tolva_client/state.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::locks {

// A lock of the coordination server as the system's Lock (no ref).
Lock lock_of_spec(const cas::LockSpec& spec);

// Whether target `a` covers target `b`: the same file (ASCII letters in
// any case), and a whole file, or the same part with the same property, or
// a part that holds b's part.
bool same_lock_target(std::string_view a, std::string_view b);

// The refusal for server locks held by others, sorted by target.
TarnelError locks_held_error(const std::vector<cas::LockSpec>& locks, std::string_view head, std::string_view lead);

// The blocking lock of each entry of a server's conflict answer, in order,
// each lock once (by id).
std::vector<cas::LockSpec> blocking_locks(const std::vector<tolva_client::Blocked>& blocked);

// One line per work among the locks in the way, in the order each work is
// first met: who holds which of its targets, and that this work cannot ship
// its changes to them until then.
std::vector<std::string> warning_lines(const std::vector<const Lock*>& in_the_way);

// One line per work of others that holds files this work changed, in the
// order each work is first met.
std::vector<std::string> held_warnings(const std::vector<Lock>& locks, std::optional<std::string_view> work,
                                       const std::vector<std::string>& changed);

}  // namespace tarnel::verbs::locks
