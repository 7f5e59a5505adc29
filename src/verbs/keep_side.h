#pragma once
// Settling one clashing text file by a side without dropping the other
// side's changes: git's own three-way file merge over copies of the index
// stages, the chosen side winning only where the two clash.

#include <cstdint>
#include <string_view>

#include "context/context.h"

namespace tarnel::verbs {

enum class KeptSide : std::uint8_t { Combined, Declined };

// Combined: the merged file is in the index and the folder. Declined:
// nothing changed (a stage missing or not a regular file, or git could not
// give or merge the stages), and the caller takes the side whole.
TarnelResult<KeptSide> keep_side_merged(context::Context& context, std::string_view path, std::string_view side);

}  // namespace tarnel::verbs
