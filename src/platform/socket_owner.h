#pragma once
// Which account owns the other end of a TCP connection made on this
// computer: the kernel's socket table lists every local socket with the
// user it belongs to. A listener on 127.0.0.1 is reached by every account,
// so a server meant for its own user asks this of each connection.

#include <optional>

#include <sys/types.h>

namespace tarnel::platform {

// The user id of the socket at the other end of the connected socket `fd`,
// when that end is a socket of this computer the table lists; nothing
// otherwise (another computer, or a table that cannot be read).
std::optional<uid_t> peer_socket_owner(int fd);

}  // namespace tarnel::platform
