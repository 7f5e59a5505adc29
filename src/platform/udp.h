#pragma once
// IPv4 UDP sockets for multicast service discovery: joining a group with
// address and port reuse, reading datagrams together with the interface they
// arrived on, and telling whether their source lies on that interface's
// subnet. Every descriptor is close-on-exec and interrupted calls are retried.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <system_error>

#include "platform/socket_address.h"
#include "platform/unique_fd.h"

namespace tarnel::platform {

// One datagram as it came.
struct Datagram {
  std::size_t size = 0;
  SocketAddress from;
  // The index of the interface it arrived on; 0 when the system did not say.
  unsigned interface_index = 0;
};

class UdpSocket {
 public:
  // A socket bound to 0.0.0.0:`port` that shares the port with other
  // sockets (address and port reuse), sends its multicast through
  // `interface` unless that is 0.0.0.0, is a member of `group` on that
  // interface, hears its own multicast and sends it with time to live 255.
  static std::expected<UdpSocket, std::error_code> multicast(Ipv4 group, std::uint16_t port,
                                                             Ipv4 interface);
  // A socket bound to `address` and `port` (0: the system picks one).
  static std::expected<UdpSocket, std::error_code> bind(Ipv4 address, std::uint16_t port);

  UdpSocket(UdpSocket&&) noexcept = default;
  UdpSocket& operator=(UdpSocket&&) noexcept = default;

  // Absent or zero: reads wait without end.
  std::error_code set_read_timeout(std::optional<std::chrono::milliseconds> limit) const;
  // One datagram into `into`; a longer one is cut to its size.
  std::expected<Datagram, std::error_code> receive(std::span<std::uint8_t> into) const;
  std::error_code send_to(const SocketAddress& to, std::span<const std::uint8_t> bytes) const;
  // Fixes the peer, which sends nothing by itself.
  std::error_code connect(const SocketAddress& to) const;
  std::expected<SocketAddress, std::error_code> local_address() const;

  int fd() const { return fd_.get(); }

 private:
  explicit UdpSocket(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Whether `source` lies inside the subnet of an IPv4 address of the
// interface with this index. False when the interface has no IPv4 address
// or its addresses cannot be read.
bool on_interface_subnet(unsigned interface_index, Ipv4 source);

}  // namespace tarnel::platform
