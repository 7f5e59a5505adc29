#pragma once
// Pushing a piece of work: its large files first, then its branch to the
// branch of the same name on the remote, set as its upstream. A push the
// remote or Git LFS refuses is an outcome, not an error, so that each
// caller decides what to do next.

#include <string>
#include <string_view>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs {

struct Pushed {
  std::string text;     // what git or Git LFS said, trimmed
  bool pushed = false;  // the branch's push ran and succeeded

  friend bool operator==(const Pushed&, const Pushed&) = default;
};

// Errors only when git cannot run at all. Without the remote, nothing runs.
TarnelResult<Pushed> push_work(context::Context& context, std::string_view work);

}  // namespace tarnel::verbs
