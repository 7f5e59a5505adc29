#pragma once
// Emptying `.tarnel` for a fresh start after an operation cut short, all but
// the mark that says the operation is under way: without the mark, a kill
// during the emptying would leave a folder that no longer says what it was
// becoming.

#include <filesystem>
#include <string_view>

#include "error/error.h"

namespace tarnel::ossel {

// Removes every entry of `<folder>/.tarnel` but the one named `mark`; no
// `.tarnel` at all is fine.
TarnelResult<void> clear_state_but(const std::filesystem::path& folder, std::string_view mark);

}  // namespace tarnel::ossel
