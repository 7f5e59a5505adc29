#pragma once
// Locks in the way: the locks of other work on given files, and the
// refusals that name them, that tell of files main has newer, and that tell
// of a git host out of reach.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::locks {

// The locks, in the list's order, of other work than `work` (any work when
// none is given) on one of the paths as a whole file (by lock ref, so
// letter case does not count).
std::vector<const Lock*> in_the_way(const std::vector<Lock>& locks, std::optional<std::string_view> work,
                                    const std::vector<std::string>& paths);

// "{owner} holds {target} for "{work in words}" (taken {ago})", without
// the time when the lock's is not known.
std::string held_line(const Lock& lock);
// " (taken {ago})"; nothing for a time before any lock could have been
// taken (0 where the server gave none, a clock set wrong), which would
// otherwise read as hundreds of months ago.
std::string taken_words(std::int64_t acquired_unix_secs);

// The refusal (kind 6) that names held files; `locks` holds at least one.
TarnelError held_error(const std::vector<const Lock*>& locks, std::string_view head, std::string_view lead);

// Refuses a ship of `work` when the changes from `from` to `to` touch files
// that other work holds.
TarnelResult<void> refuse_if_held(context::Context& context, std::string_view work, std::string_view from,
                                  std::string_view to);

TarnelError newer_on_main_error(context::Context& context, const std::vector<std::string>& paths);

// "Could not reach GitHub, so {phrase}."
TarnelError offline_error(std::string_view phrase);

}  // namespace tarnel::verbs::locks
