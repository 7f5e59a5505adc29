/*
 * Converts 32-byte ids to and from hexadecimal text through the shared hex helpers, so what to_hex
 * writes from_hex reads back to the same id.
 */
#include "cas/hash32.h"

#include <algorithm>

#include "cas/hex.h"

namespace tarnel::cas {

Hash32 Hash32::from_span(std::span<const std::uint8_t, 32> b) {
  Hash32 id;
  std::copy(b.begin(), b.end(), id.bytes.begin());
  return id;
}

std::string Hash32::to_hex() const {
  std::string text;
  text.reserve(64);
  hex::append(text, bytes);
  return text;
}

std::optional<Hash32> Hash32::from_hex(std::string_view text) {
  // hex::decode reads 64 digits without looking at the text's size, so the length has to be
  // settled first.
  if (text.size() != 64) return std::nullopt;
  Hash32 id;
  if (!hex::decode(text, id.bytes)) return std::nullopt;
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
