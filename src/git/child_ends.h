#pragma once
// The ends a long-lived git talks to us through: a pipe for what it says,
// and for what it reads a socket rather than a pipe, so that writing to a
// git that has gone is an error of the call, never a SIGPIPE for the whole
// program.

#include <expected>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace tarnel::git {

struct ChildEnds {
  platform::UniqueFd ours;
  platform::UniqueFd theirs;
};

// A pipe git writes into (`theirs`) and we read from (`ours`).
std::expected<ChildEnds, std::error_code> pipe_to_us();
// A socket pair: we write into `ours`, git reads `theirs`.
std::expected<ChildEnds, std::error_code> socket_to_them();
// Writes all of `bytes` to the socket, over interruptions and short writes.
std::error_code send_all(int fd, std::string_view bytes);

}  // namespace tarnel::git
