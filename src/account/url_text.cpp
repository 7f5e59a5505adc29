/*
 * Encodes text byte by byte for a query, and finds one value in a query and decodes it. Splitting
 * comes before decoding, so an encoded "&" or "=" inside a value cannot cut it short.
 */
#include "account/url_text.h"

#include "text/text.h"

namespace tarnel::account {
namespace {

bool stays(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decoded(std::string_view value) {
  std::string bytes;
  for (std::size_t at = 0; at < value.size(); ++at) {
    const char c = value[at];
    if (c == '+') {
      bytes += ' ';
      continue;
    }
    // Both digits must lie inside the value: in "%41" at is 0 and 2 < 3 holds, while "%4" falls
    // through and keeps its "%".
    const bool two_follow = c == '%' && at + 2 < value.size();
    const int high = two_follow ? hex_digit(value[at + 1]) : -1;
    const int low = high >= 0 ? hex_digit(value[at + 2]) : -1;
    if (low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      at += 2;
      continue;
    }
    bytes += c;
  }
  // Converted only once all bytes are gathered, because one UTF-8 character may span several
  // escapes, as in "%C3%A9".
  return text::utf8_lossy(bytes);
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte such as 0xC3 shifts to index 12 ("C") and not to a negative one.
  for (const unsigned char c : text) {
    if (stays(c)) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  for (const std::string_view part : text::split(query, '&')) {
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) continue;
    if (part.substr(0, equals) == name) return decoded(part.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace tarnel::account
