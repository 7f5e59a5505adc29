#pragma once
// Settling one clash of a hosted game by keeping mine or theirs. For texts
// and scenes the chosen side is kept only where the two sides clash, and
// everything else is taken from both.

#include <optional>

#include "cas/types.h"
#include "error/error.h"
#include "ossel/commit.h"

namespace tarnel::ossel {

class Ossel;

struct Picked {
  std::optional<cas::FileSpec> entry;  // none removes the path
  // Made by taking the chosen side only where the two sides clash.
  bool merged = false;
  friend bool operator==(const Picked&, const Picked&) = default;
};

// Texts that do not merge line by line and scenes that cannot be settled by
// parts keep the chosen side whole; a chosen text side that still holds
// marker lines is refused, and nothing is stored then.
TarnelResult<Picked> pick_side(Ossel& handle, const Clash& clash, bool theirs);

}  // namespace tarnel::ossel
