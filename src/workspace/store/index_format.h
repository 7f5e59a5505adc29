#pragma once
// The index segment (TIDX) byte layout, shared by its writer and its reader.
// All numbers little-endian. A segment says in which Packframe of the store
// each of a set of chunks lies, and where inside it.
//
//   offset          size  field
//   0               4     magic "TIDX"
//   4               2     version (1)
//   6               2     reserved, 0
//   8               4     pack count P
//   12              4     record count R
//   16              40·P  pack table: 0-31 pack id, 32-39 pack length
//   16 + 40P        52·R  records in strictly ascending chunk id order:
//                           0-31 chunk id, 32-35 pack number (< P),
//                           36-39 offset, 40-43 stored length,
//                           44-47 raw length, 48 transform, 49-51 zero
//   16 + 40P + 52R  32    check: derive-key BLAKE3 under kIndexContext of
//                           every byte before it
//
// A record is the chunk's Packframe directory entry with the pack number put
// between the chunk id and the offset.

#include <array>
#include <cstddef>
#include <cstdint>

#include "cas/packframe_format.h"

namespace tarnel::workspace::store::index_format {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'I', 'D', 'X'};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr const char* kIndexContext = "tarnel.ossel.workspace.index.v1";

inline constexpr std::size_t kHeaderLen = 16;
inline constexpr std::size_t kPackEntryLen = 40;
inline constexpr std::size_t kRecordLen = 52;
inline constexpr std::size_t kCheckLen = 32;
inline constexpr std::size_t kRecordPaddingAt = 49;
// Inputs shorter than this cannot even hold the magic and version.
inline constexpr std::size_t kMinLenToLookAt = 36;

inline constexpr std::uint64_t kMaxSegmentLen = 268435456;  // 256 MiB
// A Packframe holds at least its 20-byte header and its 48-byte tail.
inline constexpr std::uint64_t kMinPackLen = cas::packframe::kHeaderLen + cas::packframe::kTailLen;
inline constexpr std::uint64_t kMaxPackLen = cas::packframe::kMaxReadLen;
inline constexpr std::uint32_t kMaxRawLen = cas::packframe::kMaxChunkLen;

}  // namespace tarnel::workspace::store::index_format
