#pragma once
// Head: one parsed request head, and the strict parser that refuses
// anything but a plain, well-formed request from a program on this
// computer. Nothing is decoded: the routes compare what was sent.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::ddc::http {

inline constexpr std::size_t kMostHeadLen = 16384;
inline constexpr std::size_t kMostHeaders = 64;
inline constexpr std::size_t kMostTargetLen = 2048;
inline constexpr std::uint64_t kMostBodyLen = 2147483648ULL;

// A refusal: an HTTP status and a short lower-case text without a stop.
struct Refused {
  std::uint16_t status = 400;
  std::string_view message;
  friend bool operator==(const Refused&, const Refused&) = default;
};

namespace refused {
inline constexpr Refused kNotARequest{400, "this is not a request"};
inline constexpr Refused kVersion{505, "only HTTP/1.1 is spoken here"};
inline constexpr Refused kTooManyHeaders{431, "a request has no more than 64 headers"};
inline constexpr Refused kOneHost{400, "a request names one host"};
inline constexpr Refused kNotLocal{403, "only programs on this computer are answered, by its own name"};
// A connection from another account of this computer: the listener on the
// loopback address is open to every account, the cache to one.
inline constexpr Refused kOtherAccount{403, "only programs of the account that runs this cache are answered"};
inline constexpr Refused kBrowser{403, "pages in a browser are not answered"};
inline constexpr Refused kLength{400, "a request says in one way how long it is"};
inline constexpr Refused kTooLarge{413, "nothing over 2 GiB is kept"};
inline constexpr Refused kExpect{417, "only 100-continue can be expected"};
inline constexpr Refused kTargetTooLong{414, "that is too long to be asked for"};
inline constexpr Refused kCannotAsk{400, "that cannot be asked for"};
inline constexpr Refused kHeadTooLong{431, "a request's head is no longer than 16 KiB"};
inline constexpr Refused kBodyTooLong{413, "that is longer than any can be"};
inline constexpr Refused kBodyCut{400, "it ended before all of it had come"};
}  // namespace refused

struct Head {
  std::string method;
  std::vector<std::string> path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  bool chunked = false;
  std::uint64_t length = 0;  // of a sized body
  bool expect_continue = false;
  bool keep_alive = false;

  // The first header of this lower-case name.
  std::optional<std::string_view> header(std::string_view name) const;
  // Whether the first header of this name lists the token (items cut at
  // ";", trimmed, compared without regard to ASCII case).
  bool lists(std::string_view name, std::string_view token) const;
};

std::expected<Head, Refused> parse_head(std::span<const std::uint8_t> bytes, std::uint16_t port);

bool is_token(std::string_view text);
bool is_name(std::string_view text);
// Whether a Host value names this computer at the listener's port.
bool host_is_local(std::string_view value, std::uint16_t port);
bool equal_ignoring_case(std::string_view a, std::string_view b);
std::string_view trim(std::string_view text);

}  // namespace tarnel::ddc::http
