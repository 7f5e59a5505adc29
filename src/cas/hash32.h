#pragma once
// Hash32: the 32-byte content id that names every chunk, tree node, pack,
// operation record and commit. Compared and sorted as unsigned bytes.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace tarnel::cas {

struct Hash32 {
  std::array<std::uint8_t, 32> bytes{};

  constexpr Hash32() = default;
  constexpr explicit Hash32(const std::array<std::uint8_t, 32>& b) : bytes(b) {}
  static Hash32 from_span(std::span<const std::uint8_t, 32> b);

  // 64 lower-case hexadecimal digits, high half of each byte first.
  std::string to_hex() const;
  // Exactly 64 hexadecimal digits of either case; anything else gives nothing.
  static std::optional<Hash32> from_hex(std::string_view text);

  std::span<const std::uint8_t, 32> span() const { return bytes; }
  const std::uint8_t* data() const { return bytes.data(); }

  friend constexpr auto operator<=>(const Hash32&, const Hash32&) = default;
  friend constexpr bool operator==(const Hash32&, const Hash32&) = default;
};

// Compares all 32 bytes without stopping at the first difference, so checking
// bytes against an id takes the same time whatever they hold.
bool same_id(const Hash32& a, const Hash32& b);

// Writes the 64-digit text, ignoring any width or fill set on the stream.
std::ostream& operator<<(std::ostream& out, const Hash32& id);

}  // namespace tarnel::cas

template <>
struct std::hash<tarnel::cas::Hash32> {
  std::size_t operator()(const tarnel::cas::Hash32& id) const noexcept {
    std::size_t h = 0;
    for (int i = 0; i < 8; ++i) h = (h << 8) | id.bytes[i];
    return h;
  }
};
