#include "verbs/large/place.h"

namespace tarnel::verbs::large {

TarnelResult<Placed> place(context::Context&) { return Placed{}; }

}  // namespace tarnel::verbs::large
