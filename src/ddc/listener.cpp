#include "ddc/listener.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "platform/socket_owner.h"

namespace tarnel::ddc {
namespace {

constexpr auto kAfterFailedAccept = std::chrono::milliseconds(50);

void connection_thread(std::shared_ptr<Listener> listener, platform::TcpStream stream) {
  if (from_own_user(stream)) {
    listener->handle(stream);
  } else {
    listener->refuse_stranger(stream);
  }
  stream.shut();
  listener->open.fetch_sub(1);
}

void accept_loop(std::shared_ptr<Listener> listener) {
  for (;;) {
    auto accepted = listener->socket->accept();
    if (listener->stop->load()) return;
    if (!accepted) {
      std::this_thread::sleep_for(kAfterFailedAccept);
      continue;
    }
    if (listener->open.fetch_add(1) >= listener->limit) {
      listener->open.fetch_sub(1);
      listener->refuse_busy(*accepted);
      continue;
    }
    if (listener->adopt) {
      listener->adopt(std::move(*accepted), [listener] { listener->open.fetch_sub(1); });
      continue;
    }
    try {
      std::thread(connection_thread, listener, std::move(*accepted)).detach();
    } catch (const std::system_error&) {
      // The stream, moved into the failed thread's arguments, is closed.
      listener->open.fetch_sub(1);
    }
  }
}

}  // namespace

void start_accept_loop(std::shared_ptr<Listener> listener) {
  std::thread(accept_loop, std::move(listener)).detach();
}

void refuse_when_busy(platform::TcpStream& stream) {
  (void)stream.write_all(std::string_view("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
}

bool from_own_user(const platform::TcpStream& stream) {
  // The kernel's socket table is read in pieces while other connections
  // come and go, and such a read can pass over the very entry sought: an
  // account's own program would then be turned away. Only several reads
  // that all miss it make a stranger.
  constexpr int kReads = 4;
  for (int read = 0; read < kReads; ++read) {
    if (auto owner = platform::peer_socket_owner(stream.fd())) return *owner == ::geteuid();
  }
  return false;
}

}  // namespace tarnel::ddc
