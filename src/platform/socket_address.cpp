/*
 * Wraps a sockaddr_storage so that IPv4 and IPv6 addresses pass through one value type, the stored
 * family deciding how the bytes are read. Text goes in through parse and kernel-filled structures
 * through from_sockaddr, and each sets family and length together. Ports are kept in network byte
 * order and swapped only on the way in or out. A default-made value has neither family, and the
 * accessors answer it with zeros, false or "?".
 */
#include "platform/socket_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "platform/os_error.h"

namespace tarnel::platform {

SocketAddress SocketAddress::v4(Ipv4 address, std::uint16_t port) {
  SocketAddress out;
  auto* in = reinterpret_cast<sockaddr_in*>(&out.storage_);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  std::memcpy(&in->sin_addr, address.data(), 4);
  out.length_ = sizeof(sockaddr_in);
  return out;
}

// The last colon parts host from port, since an IPv6 host has colons of its own: "[::1]:5" gives
// "[::1]" and "5". Without brackets, "::1" gives host ":" and port "1", and parse_ipv4 then
// refuses the host.
std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, failed] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is no digit, so "80x" parses as 80 and is refused
  // only because `end` falls short of the text's end. The range check must come before the casts
  // to 16 bits, which would turn 65536 into 0.
  if (failed != std::errc() || end != port_text.data() + port_text.size() || port > 65535 ||
      port_text.empty()) {
    return std::nullopt;
  }
  SocketAddress out;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage_);
    if (::inet_pton(AF_INET6, inner.c_str(), &in6->sin6_addr) != 1) return std::nullopt;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    out.length_ = sizeof(sockaddr_in6);
    return out;
  }
  auto v4 = parse_ipv4(host);
  if (!v4) return std::nullopt;
  return SocketAddress::v4(*v4, static_cast<std::uint16_t>(port));
}

// `address` must not be null, as its family is read first. The length is checked before the copy,
// so a structure cut short gives nothing instead of being read past its end.
std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* address,
                                                          socklen_t length) {
  SocketAddress out;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    std::memcpy(&out.storage_, address, sizeof(sockaddr_in));
    out.length_ = sizeof(sockaddr_in);
    return out;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    std::memcpy(&out.storage_, address, sizeof(sockaddr_in6));
    out.length_ = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

Ipv4 SocketAddress::ipv4() const {
  Ipv4 out{};
  if (is_v4()) {
    std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, 4);
  }
  return out;
}

std::uint16_t SocketAddress::port() const {
  if (is_v4()) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  if (is_v6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  return 0;
}

// A value of neither family has no port field to set and comes back unchanged.
SocketAddress SocketAddress::with_port(std::uint16_t port) const {
  SocketAddress out = *this;
  if (is_v4()) reinterpret_cast<sockaddr_in*>(&out.storage_)->sin_port = htons(port);
  if (is_v6()) reinterpret_cast<sockaddr_in6*>(&out.storage_)->sin6_port = htons(port);
  return out;
}

bool SocketAddress::is_unspecified() const {
  if (is_v4()) return ipv4() == Ipv4{};
  if (is_v6()) {
    const auto& a = reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr;
    return IN6_IS_ADDR_UNSPECIFIED(&a);
  }
  return false;
}

std::string SocketAddress::to_string() const {
  if (is_v4()) return ipv4_text(ipv4()) + ":" + std::to_string(port());
  if (is_v6()) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, text,
                sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(port());
  }
  return "?";
}

// Compares field by field, so padding in the structures never counts. Scope matters for IPv6
// because the same link-local address on two interfaces names two different peers. Two
// default-made values are equal, both having length 0.
bool operator==(const SocketAddress& a, const SocketAddress& b) {
  if (a.storage_.ss_family != b.storage_.ss_family) return false;
  if (a.is_v4()) return a.ipv4() == b.ipv4() && a.port() == b.port();
  if (a.is_v6()) {
    const auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage_);
    const auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage_);
    return std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0 &&
           x->sin6_port == y->sin6_port && x->sin6_flowinfo == y->sin6_flowinfo &&
           x->sin6_scope_id == y->sin6_scope_id;
  }
  return a.length_ == b.length_;
}

std::expected<SocketAddress, std::error_code> bound_address(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return std::unexpected(last_error());
  }
  auto address = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&bound), length);
  if (!address) return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
  return *address;
}

std::string ipv4_text(Ipv4 address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

std::optional<Ipv4> parse_ipv4(std::string_view text) {
  std::string owned(text);
  in_addr parsed{};
  if (::inet_pton(AF_INET, owned.c_str(), &parsed) != 1) return std::nullopt;
  Ipv4 out{};
  std::memcpy(out.data(), &parsed, 4);
  return out;
}

}  // namespace tarnel::platform
