#include "cas/hash32.h"

#include <algorithm>

namespace tarnel::cas {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Hash32 Hash32::from_span(std::span<const std::uint8_t, 32> b) {
  Hash32 id;
  std::copy(b.begin(), b.end(), id.bytes.begin());
  return id;
}

std::string Hash32::to_hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (std::size_t i = 0; i < 32; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return text;
}

std::optional<Hash32> Hash32::from_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Hash32 id;
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

bool same_id(const Hash32& a, const Hash32& b) {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < 32; ++i) diff |= a.bytes[i] ^ b.bytes[i];
  return diff == 0;
}

std::ostream& operator<<(std::ostream& out, const Hash32& id) {
  return out.write(id.to_hex().data(), 64);
}

}  // namespace tarnel::cas
