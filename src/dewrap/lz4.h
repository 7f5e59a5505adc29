#pragma once
// LZ4 blocks (no frame format: callers always know the decompressed size).
//
// A block is a run of sequences, each a token byte (literal count << 4 |
// match length - 4), literal count extension bytes, the literals, a 16-bit
// little-endian offset and match length extension bytes; extension bytes
// are 255 while more follows. The last sequence holds literals only.
//
// The compressor is deterministic and specified exactly, because unwrapped
// Roblox chunks are kept only when compressing again gives the stored bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dewrap/error.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::lz4 {

using Bytes = platform::Bytes;
using ByteSpan = std::span<const std::uint8_t>;

inline constexpr std::size_t kMinMatch = 4;
inline constexpr std::size_t kMaxOffset = 65535;
inline constexpr std::size_t kLastLiterals = 5;    // a block always ends with this many literals
inline constexpr std::size_t kMatchStartMargin = 12;  // no match starts within the last 12 bytes

// Only the last 65535 bytes of `dictionary` are used. Never fails. Safe to
// call from several threads at once: each thread that compresses a window
// (dictionary part and input) of up to 65535 bytes keeps a 32 KiB table of
// its own for the rest of its life, which later blocks reuse.
Bytes compress_block_with_dict(ByteSpan input, ByteSpan dictionary);

// The body of a Roblox binary chunk after its name: compressed length and
// input length (u32 LE each), four zero bytes, then the block.
Bytes compress_roblox_chunk_payload(ByteSpan input);

// With `expected_size` the output must have exactly that size and the limit
// in force is the expected size (which must not exceed `limit`); without it
// the limit in force is `limit`. Offsets past the output reach into the end
// of `dictionary`.
DewrapResult<Bytes> decompress_block_with_dict_limit(ByteSpan input, std::optional<std::size_t> expected_size,
                                                     ByteSpan dictionary, std::size_t limit);

}  // namespace tarnel::dewrap::lz4
