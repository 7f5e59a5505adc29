#pragma once
// Laying the rest of a version: the files of the journal's base that the
// folder still lacks, after a join and wherever a hosted operation needs
// the folder complete. Files go in batches, the journal saved after each,
// so that a large game is laid with steady progress and an interruption
// keeps what was laid: the next call finds it listed and lays the rest.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "ossel/ossel.h"
#include "verbs/large/place.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::join {

// A batch takes at most this many files, and at most this many bytes of
// them unless its first file alone is larger.
inline constexpr std::size_t kFillBatchFiles = 2048;
inline constexpr std::uint64_t kFillBatchBytes = 268435456;

// Cuts the files to lay into batches by the limits above, in order; each
// batch is a count of files.
std::vector<std::size_t> fill_batches(std::span<const tarnel::ossel::PathSpec> files);

// The paths laid, in the order laid. Once none is missing, the mark of a
// join still laying its files (ossel/joining.h) is removed.
TarnelResult<std::vector<std::string>> fill_rest(desk::Desk& desk);

// How many files fill_rest would lay.
TarnelResult<std::uint64_t> still_missing(desk::Desk& desk);

// The hosted filling in: lays what is missing and logs "fill in" when
// anything was laid. Kind 13 for a folder not kept on the hosted backend.
TarnelResult<large::Placed> fill_in(context::Context& context);

}  // namespace tarnel::verbs::ossel::join
