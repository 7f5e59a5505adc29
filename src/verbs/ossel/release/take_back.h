#pragma once
// Taking a release back: the channel goes back to the build it had before,
// or, when its build is its first, it is taken down and nobody can play it
// any more. It decides what players get, so it is told and agreed to
// before anything changes; who may play the channel never changes with it.
// The folder is not touched and no lock of it is taken: only the channel's
// compare-and-swap on the server guards against a release at the same
// moment, and a lost swap is not tried again.

#include <string_view>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::ossel::release {

// `looked`: a person agreed, for an agent's call; `yes`: go ahead without
// asking. An agent needs both, or a person's answer.
TarnelResult<void> take_back(context::Context& context, std::string_view channel, bool looked, bool yes);

}  // namespace tarnel::verbs::ossel::release
