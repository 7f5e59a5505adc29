#include "tolva_client/address.h"

#include <arpa/inet.h>

#include <vector>

#include "names/names.h"
#include "release/plain_name.h"
#include "text/text.h"
#include "tolva_client/ascii.h"

namespace tarnel::tolva_client {
namespace {

// "https" for https and tarnel, "http" for http, nothing otherwise.
std::optional<std::string_view> scheme_of(std::string_view scheme) {
  if (text::equal_ignoring_ascii_case(scheme, "https") || text::equal_ignoring_ascii_case(scheme, "tarnel")) {
    return "https";
  }
  if (text::equal_ignoring_ascii_case(scheme, "http")) return "http";
  return std::nullopt;
}

// Printable ASCII without the space. A byte above 0x7F fails whether char is signed or not: it is
// either negative, so below 0x21, or above 0x7E.
bool is_key(std::string_view key) {
  if (key.size() > kMaxKeyLen) return false;
  for (char c : key) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

std::string_view drop_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Keeps empty parts, so that "a//b" gives three of them and parse refuses it by their count.
std::vector<std::string_view> split_slashes(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find('/');
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  auto value = ascii::number(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace

std::optional<Address> Address::parse(std::string_view text) {
  text = ascii::trim(text);
  std::optional<std::string> key;
  // The key goes first, cut at the first "#", so that a "/" or "://" inside it cannot upset the
  // steps below. A bare "#" at the end counts as no key.
  if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    std::string_view after = text.substr(hash + 1);
    if (!after.empty()) {
      if (!is_key(after)) return std::nullopt;
      key = std::string(after);
    }
    text = text.substr(0, hash);
  }
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  auto scheme = scheme_of(text.substr(0, sep));
  if (!scheme) return std::nullopt;
  std::string_view rest = drop_trailing_slashes(text.substr(sep + 3));
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  auto parts = split_slashes(rest.substr(slash + 1));
  // "v1/projects/team/game" loses its first two parts. Asking for four parts leaves a plain
  // "v1/projects" as a team and a game of those names.
  if (parts.size() == 4 && parts[0] == "v1" && parts[1] == "projects") {
    parts.erase(parts.begin(), parts.begin() + 2);
  }
  if (parts.size() != 2) return std::nullopt;
  if (!names::is_server_host(host)) return std::nullopt;
  if (!release::is_plain_name(parts[0], kMaxGameNameLen) ||
      !release::is_plain_name(parts[1], kMaxGameNameLen)) {
    return std::nullopt;
  }
  Address address;
  address.server = std::string(*scheme) + "://" + std::string(host);
  address.org = std::string(parts[0]);
  address.game = std::string(parts[1]);
  address.key = std::move(key);
  return address;
}

std::optional<std::string> Address::server_of(std::string_view text) {
  text = ascii::trim(text);
  if (auto address = parse(text)) return address->server;
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  auto scheme = scheme_of(text.substr(0, sep));
  if (!scheme) return std::nullopt;
  std::string_view host = drop_trailing_slashes(text.substr(sep + 3));
  if (!names::is_server_host(host)) return std::nullopt;
  return std::string(*scheme) + "://" + std::string(host);
}

std::string_view host_of(std::string_view server) {
  std::size_t sep = server.find("://");
  return sep == std::string_view::npos ? server : server.substr(sep + 3);
}

Socket socket_of(std::string_view server) {
  Socket socket;
  socket.secure = server.starts_with("https://");
  std::uint16_t default_port = socket.secure ? 443 : 80;
  std::string_view host = host_of(server);
  socket.port = default_port;
  // The last colon starts a port only when no "]" follows it. "[::1]:8443" gives port 8443 and
  // host "::1"; in "[::1]" the last colon is followed by "1]", so it belongs to the address and
  // the default port stays.
  std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos &&
      host.substr(colon + 1).find(']') == std::string_view::npos) {
    socket.port = port_number(host.substr(colon + 1)).value_or(default_port);
    host = host.substr(0, colon);
  }
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  socket.host = std::string(host);
  return socket;
}

bool is_local_server(std::string_view server) {
  std::string host = socket_of(server).host;
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

std::string Address::host() const { return std::string(host_of(server)); }
Socket Address::socket() const { return socket_of(server); }
bool Address::is_local() const { return is_local_server(server); }

std::string Address::to_string() const { return server + "/" + org + "/" + game; }

std::ostream& operator<<(std::ostream& out, const Address& address) {
  return out << address.to_string();
}

}  // namespace tarnel::tolva_client
