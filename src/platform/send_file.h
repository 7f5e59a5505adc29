#pragma once
// Sending a file's bytes to a socket without taking the process down.

#include <sys/types.h>

#include <cstddef>

namespace tarnel::platform {

// One sendfile(2) from `file` at `at` (moved on by what was sent) to
// `socket`, with SIGPIPE held back on this thread for the call: sendfile
// takes no MSG_NOSIGNAL, so a peer gone mid-answer would otherwise end the
// whole program. A SIGPIPE the call raised is taken off before the signal
// is let through again; the call can raise it and still say it sent the
// bytes before the break, so what counts is the signal waiting, not the
// answer. Gives what sendfile gives, with errno as the call left it.
ssize_t send_file_quietly(int socket, int file, off_t& at, std::size_t length);

}  // namespace tarnel::platform
