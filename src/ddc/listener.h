#pragma once
// A listener of the cache server with its accept thread: a connection
// thread per accepted connection up to a limit (or a pool that serves
// them), a refusal over it. Only
// connections from programs of this computer's own user are served: a
// listener on 127.0.0.1 is open to every account of the computer.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/socket_address.h"
#include "platform/tcp.h"

namespace tarnel::ddc {

using Handler = std::function<void(platform::TcpStream&)>;
// Takes an accepted connection to serve elsewhere; `closed` is called once
// it has ended.
using Adopter = std::function<void(platform::TcpStream, std::function<void()> closed)>;

struct Listener {
  std::optional<platform::TcpListener> socket;
  std::size_t limit = 0;
  Handler handle;
  Handler refuse_busy;
  Handler refuse_stranger;
  // When set, accepted connections within the limit go to it rather than
  // to threads of their own (the owner check is then its own).
  Adopter adopt;
  std::atomic<std::size_t> open{0};
  std::shared_ptr<std::atomic<bool>> stop;
};

// Detached; ends once the stop flag is seen after an accept.
void start_accept_loop(std::shared_ptr<Listener> listener);

// The fixed answer of a listener with no room.
void refuse_when_busy(platform::TcpStream& stream);
// Whether the other end of the connection belongs to this process's user.
bool from_own_user(const platform::TcpStream& stream);

}  // namespace tarnel::ddc
