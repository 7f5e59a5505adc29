#pragma once
// A curl started before its request is known, waiting for its config on
// standard input. Starting curl, which loads some thirty libraries, takes
// most of a small request's time; a command that asks the server one thing
// after another has the next curl loaded while it works between two
// requests. One waits at a time, and only between requests: while a request
// runs, its curl is the only one. Until it reads a config curl does nothing
// but wait, and it ends by itself once its input ends, with the program
// when nothing else ends it.

#include <expected>
#include <system_error>

#include "platform/unique_fd.h"
#include "process/process.h"

namespace tarnel::tolva_client {

struct StartedCurl {
  process::Child child;
  // Our end of its standard input, a socket so that a send to a curl that
  // ended raises no SIGPIPE.
  platform::UniqueFd input;
  // The reading end of its error output, non-blocking.
  platform::UniqueFd error;
};

// A curl for `command`: the one waiting, when it was started for the same
// command in the same environment and working folder and still runs, else a
// new one. The error is the operating system's, also when the program
// cannot be started.
std::expected<StartedCurl, std::error_code> take_curl(const process::Command& command);

// Starts a curl for `command` to wait for the next request, unless one
// already waits for it; one waiting for anything else is ended first. A
// curl that cannot start leaves nothing waiting: the request that comes
// next starts its own and reports why that fails.
void stand_by_curl(const process::Command& command);

}  // namespace tarnel::tolva_client
