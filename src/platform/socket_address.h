#pragma once
// A socket address (IPv4 or IPv6 with its port), as a value that can be
// compared, printed and handed to the socket calls.

#include <array>
#include <cstdint>
#include <expected>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

namespace tarnel::platform {

using Ipv4 = std::array<std::uint8_t, 4>;

class SocketAddress {
 public:
  SocketAddress() = default;
  static SocketAddress v4(Ipv4 address, std::uint16_t port);
  // "1.2.3.4:5" or "[::1]:5"; nothing for any other text.
  static std::optional<SocketAddress> parse(std::string_view text);
  // What a socket call filled in; nothing for a family other than IPv4 and IPv6.
  static std::optional<SocketAddress> from_sockaddr(const sockaddr* address, socklen_t length);

  bool is_v4() const { return storage_.ss_family == AF_INET; }
  bool is_v6() const { return storage_.ss_family == AF_INET6; }
  // The four bytes of an IPv4 address; zeros for IPv6.
  Ipv4 ipv4() const;
  std::uint16_t port() const;
  SocketAddress with_port(std::uint16_t port) const;
  // 0.0.0.0 or ::.
  bool is_unspecified() const;

  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t length() const { return length_; }

  // As parse reads it back.
  std::string to_string() const;

  // IPv4: address and port; IPv6: address, port, flow information and scope.
  friend bool operator==(const SocketAddress& a, const SocketAddress& b);

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

// The address a socket is bound to.
std::expected<SocketAddress, std::error_code> bound_address(int fd);

std::string ipv4_text(Ipv4 address);
std::optional<Ipv4> parse_ipv4(std::string_view text);

}  // namespace tarnel::platform
