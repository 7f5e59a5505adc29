/*
 * Reads fixed-width integers out of a byte span at an offset, in either byte order. The 32-bit
 * unsigned read does the bounds check and byte assembly, and the signed and 64-bit reads are built
 * on it, so a field that does not fit gives nothing in all three.
 */
#pragma once
// Little- and big-endian fields at checked offsets.

#include <cstdint>
#include <optional>
#include <span>

namespace tarnel::app::preview::kept {

// The offset is compared with the size first, because the unsigned subtraction would wrap if `at`
// lay past the end. With 10 bytes, offset 6 still reads and offset 7 gives nothing.
inline std::optional<std::uint32_t> u32_at(std::span<const std::uint8_t> bytes, std::size_t at, bool big = false) {
  if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
  const auto* p = bytes.data() + at;
  if (big) return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

inline std::optional<std::int32_t> i32_at(std::span<const std::uint8_t> bytes, std::size_t at, bool big = false) {
  auto value = u32_at(bytes, at, big);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// Byte order also decides which half is the high one: the first four bytes when big, the last four
// when little.
inline std::optional<std::int64_t> i64_at(std::span<const std::uint8_t> bytes, std::size_t at, bool big = false) {
  auto first = u32_at(bytes, at, big), second = u32_at(bytes, at + 4, big);
  if (!first || !second) return std::nullopt;
  const std::uint64_t value = big ? std::uint64_t(*first) << 32 | *second : std::uint64_t(*second) << 32 | *first;
  return static_cast<std::int64_t>(value);
}

}  // namespace tarnel::app::preview::kept
