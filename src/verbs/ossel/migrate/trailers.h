#pragma once
// Commit trailers, as a git-kept game's move onto the hosted backend reads
// them, and the move's own wording.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::verbs::ossel::migrate {

// The value of the last line of the message that begins with `key` and ": ",
// trimmed; nothing when there is no such line or its value is blank. A blank
// last value hides earlier lines with the same key. Keys match with case.
std::optional<std::string> trailer(std::string_view message, std::string_view key);

// "3 pieces of work in progress", "1 piece of work in progress".
std::string pieces_in_progress(std::uint64_t count);

}  // namespace tarnel::verbs::ossel::migrate
