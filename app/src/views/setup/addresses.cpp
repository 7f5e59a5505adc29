/*
 * Decides whether an address may be opened by comparing lower-cased text, without a full URL
 * parse. openable() first turns away empty text and text with blanks or control characters, then
 * matches the scheme, and only then has the host cut out. For https it is enough that there is a
 * host; for http the host must also pass loopback().
 */
#include "app/views/setup/addresses.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace tarnel::app::views::setup {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The host of what follows "scheme://", without user, port or path; none
// when there is no host at all.
std::string host_of(std::string_view rest) {
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 host has colons of its own, so it is cut at the bracket instead and keeps both
  // brackets, the form loopback() compares with.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? std::string() : lower(authority.substr(0, close + 1));
  }
  return lower(authority.substr(0, authority.find(':')));
}

bool loopback(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four numbers.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3 && !host.ends_with('.');
}

bool plain(std::string_view address) {
  return std::ranges::none_of(address, [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

}  // namespace

bool openable(std::string_view address) {
  if (address.empty() || !plain(address)) return false;
  const std::string head = lower(address.substr(0, 8));
  if (head.starts_with("https://")) return !host_of(address.substr(8)).empty();
  if (head.starts_with("http://")) return loopback(host_of(address.substr(7)));
  return false;
}

}  // namespace tarnel::app::views::setup
