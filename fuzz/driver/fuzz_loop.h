// The child's work: replay the files named alone, or replay every seed and
// then mutate until the time or the runs are spent.
#pragma once

#include "inputs.h"
#include "options.h"
#include "shared_state.h"

namespace tarnel::fuzz::driver {

// The process's status; a fault in the target ends the process instead.
int fuzz(const Options& options, Inputs& inputs, Shared& shared);

}  // namespace tarnel::fuzz::driver
