#pragma once
// The operating system's last error as a value.

#include <cerrno>
#include <system_error>

namespace tarnel::platform {

// errno as an error code of the system category; read it right after the
// failing call, before anything else can change errno.
inline std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace tarnel::platform
