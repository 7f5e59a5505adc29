#pragma once
// This computer's host name as the system gives it.

#include <string>

namespace tarnel::platform {

// The host name's bytes, up to its first NUL and at most 255 of them; empty
// when the system gives none.
std::string host_name();

}  // namespace tarnel::platform
