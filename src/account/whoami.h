#pragma once
// Who this computer is signed in as: on every server it keeps a session
// for, the person the server names and the teams they are in.

#include <functional>
#include <string_view>

#include "error/error.h"

namespace tarnel::account {

// One account a line, each team under it; a server that cannot be asked,
// or whose session has ended, says so in its place. Refused when this
// computer keeps no session at all.
TarnelResult<void> whoami(const std::function<void(std::string_view)>& out);

}  // namespace tarnel::account
