#pragma once
// Which lock targets of a hosted game's piece of work name files that main
// changed since the work began: holding them would hold a version the work
// does not have.

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::locks {

// The targets, in their order, that overlap a path at which main's version
// differs from the work's base; nothing while main still stands on the base.
TarnelResult<std::vector<std::string>> behind_main(desk::Desk& desk, std::string_view work,
                                                   const std::vector<std::string>& targets);

}  // namespace tarnel::verbs::ossel::locks
