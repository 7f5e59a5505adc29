#pragma once
// What may name a game's folder on every system the game's people use.

#include <string_view>

namespace tarnel::app::work {

// A character below 32, or from 127 to 159 (C1 controls written in UTF-8).
bool has_control_character(std::string_view text);
// One of / \ : * ? " < > |.
bool has_reserved_character(std::string_view text);
// Neither of the above, and not beginning or ending with ".". The empty
// name passes: callers refuse it first, with words of their own.
bool is_folder_name(std::string_view name);

}  // namespace tarnel::app::work
