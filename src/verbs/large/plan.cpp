#include "verbs/large/plan.h"

namespace tarnel::verbs::large {

TarnelResult<std::vector<Adding>> plan(context::Context&, const std::vector<git::StatusEntry>&) {
  return std::vector<Adding>{};
}

TarnelResult<void> write_attributes(context::Context&, const std::vector<Adding>&) { return {}; }

}  // namespace tarnel::verbs::large
