#pragma once
// Files of main whose names no file of a game can have (a backslash, bytes
// that are not UTF-8, a part that names git's or Tarnel's own folder): the
// move leaves them out, so it says so before it asks to go ahead, while git
// can still rename them.

#include <string>
#include <vector>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::ossel::migrate {

// The names in the tree of the commit `tip`, git's bytes, in git's order.
TarnelResult<std::vector<std::string>> unmovable_names(const context::Context& context,
                                                       const std::string& tip);

// What to say of them: nothing for none.
std::vector<std::string> unmovable_lines(const std::vector<std::string>& names);

}  // namespace tarnel::verbs::ossel::migrate
