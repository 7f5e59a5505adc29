#pragma once
// The project's checks on exactly the hosted version being shipped: the
// commands run in the game folder, and the inspections read the version
// and main from the store rather than from git. The ship holds no busy lock
// while they run.

#include "cas/hash32.h"
#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::ossel::ship {

// `head` is the version shipped, `main` what main holds. Refuses when a
// check's tool is missing (unless `unchecked`) or a check failed (kind 3,
// with the end of each failed check's output); warns and goes on when no
// command check ran. Every check runs, each time.
TarnelResult<void> run_checks(context::Context& context, const cas::Hash32& head, const cas::Hash32& main,
                              bool unchecked);

}  // namespace tarnel::verbs::ossel::ship
