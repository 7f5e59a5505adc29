#pragma once
// The layout of a peer message (TLAN), shared by its writer and its readers.
//
// Header, 12 bytes, integers little-endian:
//   0  4  magic "TLAN"
//   4  1  version, 1
//   5  1  kind: 1 stretches asked, 2 stretches answered, 3 blocks asked,
//          4 blocks answered
//   6  2  reserved, 0
//   8  4  payload length, at most 16 MiB
// Payload:
//   kind 1: n (u16, at most 1,024), then n entries of 44 bytes: chunk id (32),
//           chunk size, offset, length (u32 each)
//   kind 3: n (u16, at most 1,024), then n block ids of 32 bytes
//   kinds 2 and 4: n (u16, at most 1,024), then n items: the byte 0 (absent),
//           or the byte 1, a u32 count and that many bytes

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnel::lan::format {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'L', 'A', 'N'};
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderLen = 12;
inline constexpr std::uint32_t kMaxPayloadLen = 16777216;
inline constexpr std::size_t kMaxEntries = 1024;
inline constexpr std::size_t kWantLen = 44;
inline constexpr std::size_t kIdLen = 32;
inline constexpr std::uint32_t kMaxChunkLen = 16777216;
inline constexpr std::uint64_t kMaxAskedLen = 8388608;
inline constexpr std::uint32_t kMaxStretchItemLen = 16777216;
inline constexpr std::uint32_t kMaxBlockItemLen = 1048576;
// The longest question of each kind; a server reads no more than this.
inline constexpr std::uint32_t kMaxAskStretchesLen = 2 + kWantLen * kMaxEntries;  // 45,058
inline constexpr std::uint32_t kMaxAskBlocksLen = 2 + kIdLen * kMaxEntries;       // 32,770

enum Kind : std::uint8_t {
  kAskStretches = 1,
  kStretchAnswer = 2,
  kAskBlocks = 3,
  kBlockAnswer = 4,
};

}  // namespace tarnel::lan::format
