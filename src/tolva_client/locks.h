#pragma once
// Locks as the coordination server's answers carry them.

#include <optional>

#include "cas/types.h"
#include "json/json.h"
#include "tolva_client/members.h"

namespace tarnel::tolva_client {

// One element of an answer's list of locks, or nothing when its "id",
// "target" or "work" is missing, not a string, or blank, so that the caller
// leaves it out. A missing "owner" is empty, any "kind" but "saved" is
// claimed, and "acquired_unix_secs" that is not a whole number above 0 is 0.
std::optional<cas::LockSpec> lock_from_json(const Json& value);

// The object with "id", "target", "work", "owner", "kind" ("saved" or
// "claimed") and "acquired_unix_secs", in that order.
Json lock_to_json(const cas::LockSpec& lock);

}  // namespace tarnel::tolva_client
