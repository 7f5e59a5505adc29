#pragma once
// One entry from a clash record's three sides, as a version written with
// that record holds it.

#include <optional>

#include "error/error.h"
#include "ossel/commit.h"
#include "tree/conflict.h"

namespace tarnel::ossel {

// The sides merged by the clash model's three-way merge: one side's file
// where only that side changed, the shared file where both changed alike,
// nothing where the result is no file, and the clash of the three versions
// where both changed differently.
TarnelResult<std::optional<tree::conflict::EntryValue>> merge_entry_values(const Clash& clash);

}  // namespace tarnel::ossel
