#pragma once
// The refusal of a lay that would replace work the person has not saved.

#include <span>
#include <string>

#include "error/error.h"

namespace tarnel::ossel {

class Ossel;

// At most this many paths are named; the rest are counted.
inline constexpr std::size_t kUnsavedPathsNamed = 6;

// Kind 9 (unsaved work in the way). Paths that the folder's `.gitignore`
// files all leave out are the person's own files, not edits of the game's,
// and are worded so.
TarnelError unsaved_in_the_way(const Ossel& ossel, std::span<const std::string> paths);

}  // namespace tarnel::ossel
