#pragma once
// The seek table that follows the data frames of a Zstandard-compressed
// Blender file: a skippable frame listing the frames before it. Drawn once
// here so that writing a table and recognising one cannot drift apart.
//
//   u32 magic 0x184D2A5E   u32 payload length = 8 * n + 9
//   payload:
//     n times: u32 compressed length, u32 decompressed length
//     u32 n   u8 descriptor   u32 footer 0x8F92EAB1
//
// All numbers little-endian.

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/byte_order.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::seek_table {

inline constexpr std::uint32_t kMagic = 0x184D2A5E;
inline constexpr std::uint32_t kFooter = 0x8F92EAB1;

// Compressed and decompressed length of each frame, in order.
using Entries = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

inline platform::Bytes payload(const Entries& entries, std::uint8_t descriptor) {
  platform::Bytes out;
  out.reserve(8 * entries.size() + 9);
  for (const auto& [compressed, decompressed] : entries) {
    platform::le::append32(out, compressed);
    platform::le::append32(out, decompressed);
  }
  platform::le::append32(out, static_cast<std::uint32_t>(entries.size()));
  platform::le::append8(out, descriptor);
  platform::le::append32(out, kFooter);
  return out;
}

}  // namespace tarnel::dewrap::seek_table
