#pragma once
// Object ids: what a person may type for a commit (the start of its id, as
// git shows it, from 4 digits to the whole 40), and a whole id as git writes
// it.

#include <string_view>

namespace tarnel::git {

// Hex digits of either case, 4 to 40 of them.
bool could_be_abbreviated_id(std::string_view text);

// Lower-case hex digits, 40 of them (SHA-1) or 64 (SHA-256).
bool is_object_id(std::string_view text);

}  // namespace tarnel::git
