#pragma once
// TCP by socket address rather than by name: connecting to one address,
// binding a listener to one, and reading back where a listener is bound.

#include <chrono>
#include <expected>
#include <system_error>

#include "platform/socket_address.h"
#include "platform/tcp.h"

namespace tarnel::platform {

// Connects within `timeout`; TCP no-delay is not set.
std::expected<TcpStream, std::error_code> connect_to(const SocketAddress& address,
                                                    std::chrono::milliseconds timeout);
// Binds `address` (port 0: the system picks one) and listens.
std::expected<TcpListener, std::error_code> bind_to(const SocketAddress& address);
// The address the listener is bound to, with the port the system chose.
std::expected<SocketAddress, std::error_code> local_address(const TcpListener& listener);

}  // namespace tarnel::platform
