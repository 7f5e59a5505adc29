#pragma once
// Backing a piece of work up to the game's remote: the branch is pushed to
// the branch of the same name there and set as its upstream. A push the
// remote refuses is an answer, not an error.
//
// The least form that starting a piece of work needs; the pushing branch
// replaces it (large files are sent first there).

#include <string>
#include <string_view>

#include "context/context.h"

namespace tarnel::verbs {

struct Pushed {
  std::string text;  // git's words, trimmed
  bool pushed = false;
};

TarnelResult<Pushed> push_work(context::Context& context, std::string_view work);

}  // namespace tarnel::verbs
