#pragma once
// Pieces of the Zstandard compressor. Every choice here is part of the output
// that stored containers are rebuilt from, so none may change.

#include <array>
#include <cstdint>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dewrap/zstd_xxhash.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::zstd {

// One sequence; offset_value as RFC 8878 names it (1 to 3 repeat offsets,
// larger values are offset + 3).
struct ZstdSeq {
  std::uint32_t literal_length = 0;
  std::uint32_t offset_value = 0;
  std::uint32_t match_length = 0;
};

inline constexpr std::size_t kHashTableSize = 32768;
inline constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;

// What the match finder keeps for the whole frame. `history` is the
// dictionary content followed by the input; absolute positions index it.
struct MatchState {
  std::span<const std::uint8_t> history;
  std::size_t dictionary_length = 0;
  std::uint64_t window = 0;
  std::vector<std::uint32_t> table = std::vector<std::uint32_t>(kHashTableSize, kEmptySlot);
  std::array<std::uint32_t, 3> repeat = {1, 4, 8};
};

// Sequences of the input block [start, end), appended to `sequences`, and
// the block's literals: written from `literals` on, which must have room
// for the block's length plus kWildCopyOverrun bytes, or, when the block
// has no sequence, the block itself.
std::span<const std::uint8_t> find_sequences(MatchState& state, std::size_t start, std::size_t end,
                                             std::uint8_t* literals, std::vector<ZstdSeq>& sequences);

// Cells of a table of byte-pair counts, one per value of two bytes, and the
// fewest bytes counted in it: folding the table costs about what counting
// 30 KiB a byte an increment saves.
inline constexpr std::size_t kPairCells = 65536;
inline constexpr std::size_t kPairCountedFrom = 32768;

// How often each byte value occurs. `pair_cells`, when given, is kPairCells
// zeros, which long inputs count in and leave zero again; without it the
// counts are the same, only slower to get.
std::array<std::uint32_t, 256> byte_counts(std::span<const std::uint8_t> bytes, std::uint16_t* pair_cells);

// The same, counted in `pair_cells` whatever the length, in a pass that also
// gives `checksum` every whole 32-byte stripe of `bytes`.
std::array<std::uint32_t, 256> byte_counts_and_checksum(std::span<const std::uint8_t> bytes,
                                                        std::uint16_t* pair_cells, Xxh64Stripes& checksum);

// How write_literals_section has the literals' byte counts: `known`, when a
// pass the caller made anyway took them, or else counted as byte_counts
// does with `pair_cells`.
struct LiteralCounting {
  const std::array<std::uint32_t, 256>* known = nullptr;
  std::uint16_t* pair_cells = nullptr;
};

// The literals section for these literals, appended to `out`. Raw literals
// whose section would take `raw_budget` bytes or more are not written, and
// the answer is false.
bool write_literals_section(std::span<const std::uint8_t> literals, platform::Bytes& out,
                            std::size_t raw_budget = SIZE_MAX, LiteralCounting counting = {});

// A raw (type 0) or RLE (type 1) literals header for n literals.
void write_literals_header(unsigned type, std::size_t n, platform::Bytes& out);

// The sequences section, appended to `out`.
void write_sequences_section(std::span<const ZstdSeq> sequences, platform::Bytes& out);

// One backward Huffman stream: literals last to first; codes of at most
// kHuffmanMaxBits bits.
platform::Bytes encode_huffman_stream(std::span<const std::uint8_t> literals,
                                      std::span<const std::uint16_t> codes,
                                      std::span<const std::uint8_t> lengths);

}  // namespace tarnel::dewrap::zstd
