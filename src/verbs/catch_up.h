#pragma once
// Catching up with main: what teammates have shipped comes into the
// folder. A piece of work in progress catches up by saving, since a save
// merges main in anyway; otherwise the folder moves forward to main, or a
// shipped work with saves of its own since merges main in. Nothing the
// folder holds is ever lost: a merge that cannot go through is aborted and
// the refusal names what is in the way.

#include <optional>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "verbs/foresight.h"
#include "verbs/save.h"

namespace tarnel::verbs {

struct CaughtUp {
  std::vector<Pulled> pulled;  // the updates brought in
  std::optional<Saved> saved;  // when catching up was done by saving
};

TarnelResult<CaughtUp> catch_up(context::Context& context);

}  // namespace tarnel::verbs
