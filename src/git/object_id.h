#pragma once
// What a person may type for a commit: the start of its id, as git shows
// it, from 4 digits to the whole 40.

#include <string_view>

namespace tarnel::git {

// Hex digits of either case, 4 to 40 of them.
bool could_be_abbreviated_id(std::string_view text);

}  // namespace tarnel::git
