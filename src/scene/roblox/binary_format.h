#pragma once
// The binary form of Roblox places and models (.rbxl, .rbxm), shared by its
// reader and writer. Numbers are little-endian unless a column says
// otherwise ("string": a u32 length and that many bytes).
//
//   offset 0   "<roblox!" | 89 FF 0D 0A 1A 0A | u16 version (0)
//   offset 16  u32 classes | u32 things          (written; the things read only
//                                                as a hint of the room to make)
//   offset 24  8 reserved bytes                  (kept as read)
//   offset 32  chunks, up to and including the first END; bytes after END
//              are kept as read
//
//   chunk      4-byte name | u32 compressed length (0: stored) |
//              u32 unpacked length | u32 0 | payload
//              A compressed payload is one Zstandard frame when it begins
//              28 B5 2F FD, else one LZ4 block without a frame.
//
//   META  u32 n | n x (key string, value string)
//   SSTR  u32 version (0) | u32 n | n x (16-byte hash, value string)
//   INST  u32 class number | class name string | kind byte (0 plain, 1 service) |
//         u32 n | n referents (a referent column) | kind 1: n marker bytes
//   PROP  u32 class number | property name string | type id byte |
//         one column over the class's things in INST order (columns.h)
//   PRNT  version byte (0) | u32 n | n child referents | n parent referents
//         (both referent columns; parent -1 is the top)
//   END   "END" and a zero byte; its payload is kept as read, always stored

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::scene::roblox::binary {

inline constexpr std::array<std::uint8_t, 8> kMagic = {'<', 'r', 'o', 'b', 'l', 'o', 'x', '!'};
inline constexpr std::array<std::uint8_t, 6> kSignature = {0x89, 0xFF, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::size_t kVersionAt = 14;
inline constexpr std::size_t kThingsAt = 20;
inline constexpr std::size_t kReservedAt = 24;
inline constexpr std::size_t kHeaderLen = 32;
inline constexpr std::size_t kChunkHeaderLen = 16;

using ChunkName = std::array<std::uint8_t, 4>;
inline constexpr ChunkName kMeta = {'M', 'E', 'T', 'A'};
inline constexpr ChunkName kSstr = {'S', 'S', 'T', 'R'};
inline constexpr ChunkName kInst = {'I', 'N', 'S', 'T'};
inline constexpr ChunkName kProp = {'P', 'R', 'O', 'P'};
inline constexpr ChunkName kPrnt = {'P', 'R', 'N', 'T'};
inline constexpr ChunkName kEnd = {'E', 'N', 'D', 0};

inline constexpr std::array<std::uint8_t, 4> kZstdMagic = {0x28, 0xB5, 0x2F, 0xFD};

// How a file stores its chunks (Document::chunk_mode).
inline constexpr std::uint8_t kStored = 0;
inline constexpr std::uint8_t kLz4 = 1;
inline constexpr std::uint8_t kZstd = 2;
inline constexpr int kZstdLevel = 3;

// The budgets of one read.
inline constexpr std::uint64_t kUnpackAllowance = std::uint64_t{512} << 20;
inline constexpr std::uint64_t kMemoryBudget = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxThings = 1'000'000;
inline constexpr std::uint64_t kCostPerThing = 512;

// Smallest bytes per entry, against which counts are checked before
// anything is allocated for them.
inline constexpr std::size_t kMetaPairMin = 8;
inline constexpr std::size_t kSharedEntryMin = 20;
inline constexpr std::size_t kReferentLen = 4;
inline constexpr std::size_t kParentPairMin = 8;

// Appends one chunk: stored when the mode is kStored or the payload is empty
// (END is always written stored), else compressed as one LZ4 block
// (kLz4) or one Zstandard frame at level 3 with content size and checksum.
void write_chunk(platform::Bytes& out, const ChunkName& name, std::span<const std::uint8_t> payload,
                 std::uint8_t mode);

}  // namespace tarnel::scene::roblox::binary
