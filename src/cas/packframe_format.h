#pragma once
// The Packframe (TPKF) byte layout, shared by its writer and its readers.
// All numbers little-endian.
//
//   offset  size  field
//   0       4     magic "TPKF"
//   4       2     version (1)
//   6       2     flags (1: raw records of chunks over 64 KiB carry outboards)
//   8       4     number of chunks
//   12      8     sum of the chunks' raw lengths
//   20      ...   stored records, in the order the chunks were added
//   D       48·n  directory, one entry per chunk in the order added:
//                   0-31 chunk id, 32-35 offset, 36-39 stored length,
//                   40-43 raw length, 44 transform, 45-47 zero
//   L - 48  48    tail: 0-7 directory offset D, 8-11 directory length 48·n,
//                   12-15 number of chunks, 16-47 the Packframe's id
//
// The Packframe's id is derive-key BLAKE3 under kPackframeContext of every
// byte before the tail. Readers work from the tail and never read the header.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"

namespace tarnel::cas::packframe {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'P', 'K', 'F'};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::uint16_t kFlagOutboards = 1;

inline constexpr std::size_t kHeaderLen = 20;
inline constexpr std::size_t kEntryLen = 48;
inline constexpr std::size_t kTailLen = 48;
inline constexpr std::size_t kEntryPaddingAt = 45;

inline constexpr std::uint32_t kMaxChunks = 262144;
inline constexpr std::uint64_t kMaxWrittenLen = 67108864;  // 64 MiB, tail included
inline constexpr std::uint64_t kMaxReadLen = 71303168;     // 68 MiB: readers allow some slack
inline constexpr std::uint32_t kMaxChunkLen = 16777216;    // 16 MiB
// A reader with too few end bytes fetches this much, which usually holds the
// directory too.
inline constexpr std::uint64_t kTailFetchLen = 65536;

// Raw records of chunks longer than this may carry their outboard parents.
inline constexpr std::uint32_t kOutboardMinRaw = 65536;

inline constexpr const char* kChunkContext = "dodxxv.srtrp.tzcua.d6";
inline constexpr const char* kPackframeContext = "tarnel.ossel.packframe.v1";

// Bytes of outboard parents (the outboard without its length header) of a
// chunk of `raw` bytes: one 64-byte parent per 1 KiB chunk boundary.
constexpr std::uint64_t outboard_parents_len(std::uint64_t raw) { return raw ? 64 * ((raw - 1) / 1024) : 0; }

}  // namespace tarnel::cas::packframe
