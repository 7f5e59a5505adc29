#pragma once
// Builds an agent made: whether a person looked over what is in them, and the
// refusals when nobody did, or nobody agreed to a change of a channel.

#include <string_view>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::ossel::release {

// False at once when no agent drives the operation. With one, a window asks
// the person whether they looked; any answer but yes says "Nothing was
// released." and gives false. A command line or an agent cannot ask: the
// refusal of unlooked_error.
TarnelResult<bool> confirm_looked(context::Context& context);

// "Not released: {who} made this build, and nobody has looked over what is
// in it yet." Kind 8.
TarnelError unlooked_error(const context::Context& context, std::string_view who);

// "Nothing was changed: {change} would change what is on {channel}, and
// nobody has agreed to that yet." Kind 8. `change` reads as the subject of
// the sentence.
TarnelError not_agreed_error(const context::Context& context, std::string_view change, std::string_view channel);

}  // namespace tarnel::verbs::ossel::release
