#pragma once
// Locks as the coordination server's answers carry them, and the cleaning of
// the texts those answers hold.

#include <optional>
#include <string>
#include <string_view>

#include "cas/types.h"
#include "json/json.h"

namespace tarnel::tolva_client {

// `text` without its control characters: every character below 32 but tab
// and line feed, and every character from 127 to 159, is dropped, so that a
// server's text cannot move the cursor or recolour a terminal.
std::string plain(std::string_view text);

// One element of an answer's list of locks, or nothing when its "id",
// "target" or "work" is missing, not a string, or blank, so that the caller
// leaves it out. A missing "owner" is empty, any "kind" but "saved" is
// claimed, and "acquired_unix_secs" that is not a whole number above 0 is 0.
std::optional<cas::LockSpec> lock_from_json(const Json& value);

// The object with "id", "target", "work", "owner", "kind" ("saved" or
// "claimed") and "acquired_unix_secs", in that order.
Json lock_to_json(const cas::LockSpec& lock);

}  // namespace tarnel::tolva_client
