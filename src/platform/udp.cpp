/*
 * Opens IPv4 datagram sockets, for a multicast group or a plain address, and moves datagrams
 * through them. Both factories start from one helper that turns on arrival information, and they
 * hand the descriptor to a UdpSocket only once each later step has succeeded; a failure before
 * that closes it. receive reads the arrival information back as an interface index, which a caller
 * can pass with the sender's IPv4 address to on_interface_subnet to learn whether the sender is on
 * that interface's subnet.
 */
#include "platform/udp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/os_error.h"

namespace tarnel::platform {
namespace {

in_addr to_in_addr(Ipv4 address) {
  in_addr out{};
  std::memcpy(&out, address.data(), 4);
  return out;
}

// An empty error code means success, so `if (auto failed = ...)` in the callers is entered only on
// failure.
std::error_code set_option(int fd, int level, int name, const void* value, socklen_t length) {
  return ::setsockopt(fd, level, name, value, length) == 0 ? std::error_code() : last_error();
}

std::error_code set_int(int fd, int level, int name, int value) {
  return set_option(fd, level, name, &value, sizeof value);
}

std::expected<UniqueFd, std::error_code> ipv4_datagram_socket() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(last_error());
  // The arrival interface decides which sources a reader may believe.
  if (auto failed = set_int(fd.get(), IPPROTO_IP, IP_PKTINFO, 1)) return std::unexpected(failed);
  return fd;
}

std::error_code bind_ipv4(int fd, Ipv4 address, std::uint16_t port) {
  SocketAddress at = SocketAddress::v4(address, port);
  return ::bind(fd, at.raw(), at.length()) == 0 ? std::error_code() : last_error();
}

// Lets a unique_ptr own the list from getifaddrs, so that each return path frees the whole list.
struct IfAddrsFree {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

}  // namespace

std::expected<UdpSocket, std::error_code> UdpSocket::multicast(Ipv4 group, std::uint16_t port,
                                                               Ipv4 interface) {
  auto fd = ipv4_datagram_socket();
  if (!fd) return std::unexpected(fd.error());
  int raw = fd->get();
  // Both reuse options must be set before the bind below, which would otherwise fail when another
  // socket already holds the port.
  if (auto failed = set_int(raw, SOL_SOCKET, SO_REUSEADDR, 1)) return std::unexpected(failed);
  if (auto failed = set_int(raw, SOL_SOCKET, SO_REUSEPORT, 1)) return std::unexpected(failed);
  if (interface != Ipv4{}) {
    in_addr out = to_in_addr(interface);
    if (auto failed = set_option(raw, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out)) {
      return std::unexpected(failed);
    }
  }
  // Bound to the interface's own address, the socket would not get datagrams sent to the group,
  // since their destination is the group address.
  if (auto failed = bind_ipv4(raw, Ipv4{}, port)) return std::unexpected(failed);
  ip_mreq membership{};
  membership.imr_multiaddr = to_in_addr(group);
  membership.imr_interface = to_in_addr(interface);
  if (auto failed = set_option(raw, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership)) {
    return std::unexpected(failed);
  }
  if (auto failed = set_int(raw, IPPROTO_IP, IP_MULTICAST_LOOP, 1)) return std::unexpected(failed);
  // Without this, multicast goes out with a time to live of 1.
  if (auto failed = set_int(raw, IPPROTO_IP, IP_MULTICAST_TTL, 255)) return std::unexpected(failed);
  return UdpSocket(std::move(*fd));
}

std::expected<UdpSocket, std::error_code> UdpSocket::bind(Ipv4 address, std::uint16_t port) {
  auto fd = ipv4_datagram_socket();
  if (!fd) return std::unexpected(fd.error());
  if (auto failed = bind_ipv4(fd->get(), address, port)) return std::unexpected(failed);
  return UdpSocket(std::move(*fd));
}

std::error_code UdpSocket::set_read_timeout(std::optional<std::chrono::milliseconds> limit) const {
  // A timeval of zero means no limit to the kernel, so an absent, zero or negative limit needs no
  // case of its own.
  timeval tv{};
  if (limit && limit->count() > 0) {
    tv.tv_sec = static_cast<time_t>(limit->count() / 1000);
    // Only the part below a second goes here, as microseconds: 1500 ms becomes 1 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>((limit->count() % 1000) * 1000);
  }
  return set_option(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::expected<Datagram, std::error_code> UdpSocket::receive(std::span<std::uint8_t> into) const {
  for (;;) {
    // The buffers and the header are built anew for each attempt, because recvmsg writes the
    // lengths it used back into the header. The control buffer is aligned for cmsghdr, as the CMSG
    // macros read it through that type.
    sockaddr_storage from{};
    iovec piece{into.data(), into.size()};
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = ::recvmsg(fd_.get(), &message, 0);
    if (got < 0 && errno == EINTR) continue;
    // A read that runs into the limit of set_read_timeout ends here too, as EAGAIN. An empty
    // datagram is no error and gives size 0.
    if (got < 0) return std::unexpected(last_error());
    Datagram datagram;
    datagram.size = static_cast<std::size_t>(got);
    auto sender = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&from), message.msg_namelen);
    if (sender) datagram.from = *sender;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        // Copied out because the data after a control header need not be aligned for in_pktinfo.
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        datagram.interface_index = static_cast<unsigned>(info.ipi_ifindex);
      }
    }
    return datagram;
  }
}

std::error_code UdpSocket::send_to(const SocketAddress& to, std::span<const std::uint8_t> bytes) const {
  for (;;) {
    ssize_t sent = ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, to.raw(), to.length());
    // A datagram goes out whole or not at all, so there is no remainder to send.
    if (sent >= 0) return {};
    if (errno == EINTR) continue;
    return last_error();
  }
}

// Once connected, the kernel passes up only datagrams from that peer, and a refusal by the peer
// can show up as the error of a later call.
std::error_code UdpSocket::connect(const SocketAddress& to) const {
  return ::connect(fd_.get(), to.raw(), to.length()) == 0 ? std::error_code() : last_error();
}

std::expected<SocketAddress, std::error_code> UdpSocket::local_address() const {
  return bound_address(fd_.get());
}

bool on_interface_subnet(unsigned interface_index, Ipv4 source) {
  if (interface_index == 0) return false;
  ifaddrs* found = nullptr;
  if (::getifaddrs(&found) != 0) return false;
  std::unique_ptr<ifaddrs, IfAddrsFree> owned(found);
  char name[IF_NAMESIZE] = {};
  // getifaddrs lists interfaces by name, so the index is turned into a name to compare with.
  if (::if_indextoname(interface_index, name) == nullptr) return false;
  std::uint32_t from = 0;
  std::memcpy(&from, source.data(), 4);
  for (const ifaddrs* at = found; at != nullptr; at = at->ifa_next) {
    // An interface can be listed without an address or a netmask.
    if (at->ifa_addr == nullptr || at->ifa_netmask == nullptr) continue;
    if (at->ifa_addr->sa_family != AF_INET || std::strcmp(at->ifa_name, name) != 0) continue;
    std::uint32_t own = reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr;
    std::uint32_t mask = reinterpret_cast<const sockaddr_in*>(at->ifa_netmask)->sin_addr.s_addr;
    if ((own & mask) == (from & mask)) return true;
  }
  return false;
}

}  // namespace tarnel::platform
