#pragma once
// Taking the standard input and output away from everything else in the
// process: a program that speaks a protocol on them keeps them for itself,
// so that no child, hook or stray write of its own reaches the stream.

#include <expected>
#include <system_error>

#include "platform/unique_fd.h"

namespace tarnel::platform {

struct PrivateStreams {
  UniqueFd in;   // what descriptor 0 was; closed in children
  UniqueFd out;  // what descriptor 1 was; closed in children
};

// Copies descriptors 0 and 1 to private ones that children do not inherit,
// then points 0 at the null device and 1 at the error output.
std::expected<PrivateStreams, std::error_code> take_standard_streams();

}  // namespace tarnel::platform
