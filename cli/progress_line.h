#pragma once
// The words of a long step's progress on one terminal line: a large-file
// transfer, or a step the operation names itself.

#include <cstddef>
#include <string>

#include "context/progress.h"

namespace tarnel::cli {

// "Sending large files: 3 of 10 files, 12 MB of 40 MB (30%)"; without a
// known total, the bytes so far alone; a named step as it is. At most `columns` bytes, so that it
// never wraps onto a second line that could not be drawn over.
std::string progress_line(const context::Progress& report, std::size_t columns);

}  // namespace tarnel::cli
