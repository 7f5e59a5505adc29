#pragma once
// Which of a hosted work's lock targets main has changed since the work
// began: holding them would promise a change that cannot ship without
// first taking main's in.

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::locks {

// The given targets that overlap a path whose file differs between the
// work's base and main as the folder knows it, in their order; nothing when
// the work stands on main. A work the folder has no record of, or a
// version that cannot be read, is an error.
TarnelResult<std::vector<std::string>> behind_main(desk::Desk& desk, std::string_view work,
                                                   const std::vector<std::string>& targets);

}  // namespace tarnel::verbs::ossel::locks
