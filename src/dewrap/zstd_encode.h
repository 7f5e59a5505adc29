#pragma once
// Pieces of the Zstandard compressor. Every choice here is part of the output
// that stored containers are rebuilt from, so none may change.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "dewrap/zstd.h"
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

// The match finder's hash table, kept from frame to frame so that a small
// frame neither allocates nor clears a table many times its own size. A
// frame's positions are stored offset by its base, which lies above every
// position stored by the frames before it: their cells then read as empty,
// exactly as in a fresh table. The table is cleared only when the bases
// would pass 32 bits.
class MatchTable {
 public:
  // `first_base` lets tests start near the point where the bases wrap.
  explicit MatchTable(std::uint64_t first_base = 0) : next_base_(first_base) {}

  // The base for a frame whose history is `length` bytes; clears the
  // table first when that frame's positions would not fit above it.
  std::uint32_t begin_frame(std::uint64_t length);
  std::uint32_t* cells() { return cells_.data(); }

 private:
  std::vector<std::uint32_t> cells_ = std::vector<std::uint32_t>(kHashTableSize, kEmptySlot);
  std::uint64_t next_base_;
};

// What the match finder keeps for the whole frame. `history` is the
// dictionary content followed by the input; absolute positions index it.
// `table` holds absolute positions plus `table_base`, which the table's
// begin_frame gave.
struct MatchState {
  std::span<const std::uint8_t> history;
  std::size_t dictionary_length = 0;
  std::uint64_t window = 0;
  std::uint32_t* table = nullptr;
  std::uint32_t table_base = 0;
  std::array<std::uint32_t, 3> repeat = {1, 4, 8};
};

// A block's sequences and literals, as find_sequences found them.
struct BlockSequences {
  std::span<const std::uint8_t> literals;
  std::span<const ZstdSeq> sequences;
};

// The most sequences a block of `block_length` bytes can have: every match
// takes 4 of its bytes at least.
inline constexpr std::size_t most_sequences(std::size_t block_length) {
  return block_length / 4 + 1;
}

// Sequences of the input block [start, end), written from `sequences` on,
// which must have room for most_sequences(end - start) of them, and the
// block's literals: written from `literals` on, which must have room for
// the block's length plus kWildCopyOverrun bytes, or, when the block has no
// sequence, the block itself.
BlockSequences find_sequences(MatchState& state, std::size_t start, std::size_t end,
                              std::uint8_t* literals, ZstdSeq* sequences);

// A table of byte-pair counts, one 16-bit cell per value of two bytes, for
// counting the bytes of long inputs (kPairCountedFrom bytes and more). It
// is never cleared: cells and their sums wrap, and each fold takes the
// difference from the sums the fold before it saw, which is exact while
// fewer than 65536 pairs come between two folds.
inline constexpr std::size_t kPairCells = 65536;
inline constexpr std::size_t kPairCountedFrom = 32768;
struct PairTable {
  std::vector<std::uint16_t> cells = std::vector<std::uint16_t>(kPairCells);
  std::array<std::uint16_t, 256> first_sums{};
  std::array<std::uint16_t, 256> second_sums{};
};

// Literals fewer than this are never Huffman-coded, so never counted.
inline constexpr std::size_t kLiteralsCountedFrom = 48;

// How often each byte value occurs. With `pairs` long inputs count in it;
// the counts are the same without, only slower to get.
std::array<std::uint32_t, 256> byte_counts(std::span<const std::uint8_t> bytes, PairTable* pairs);

// The same, in a pass that also gives `checksum` every whole 32-byte stripe
// of `bytes`.
std::array<std::uint32_t, 256> byte_counts_and_checksum(std::span<const std::uint8_t> bytes,
                                                        PairTable* pairs, Xxh64Stripes& checksum);

// The kernel that sums the pair table's cells by first and by second byte:
// Wide (512-bit vectors) where the processor has AVX-512BW. Tests force the
// portable one to show that both count the same.
enum class PairSumKernel { Portable, Wide };
void force_pair_sum_kernel(PairSumKernel kernel);
void reset_pair_sum_kernel();

namespace detail {

// The sums of the cells by first and by second byte, wrapping at 2^16.
// Needs AVX-512F and AVX-512BW.
void sum_pair_cells_avx512bw(const std::uint16_t* cells, std::array<std::uint16_t, 256>& by_first,
                             std::array<std::uint16_t, 256>& by_second);

}  // namespace detail

// A frame's room for one block's literals and sequences, kept from block to
// block and from frame to frame: a fresh block-sized buffer each block cost
// a zero-fill and, past malloc's mapping threshold, fresh pages.
struct BlockScratch {
  // Makes room for the literals and sequences of blocks of up to
  // `block_length` bytes.
  void fit_block(std::size_t block_length);
  std::unique_ptr<std::uint8_t[]> literals;  // literals_room + kWildCopyOverrun bytes
  std::size_t literals_room = 0;
  std::unique_ptr<ZstdSeq[]> sequences;  // most_sequences(literals_room) of them
  // Taken at the first block whose literals are many enough to count in pairs.
  std::optional<PairTable> pairs;
};

// What one thread's frames reuse; `busy` while a frame is being written
// with it.
struct FrameScratch {
  explicit FrameScratch(MatchTable kept_table = MatchTable()) : table(std::move(kept_table)) {}
  MatchTable table;
  BlockScratch blocks;
  bool busy = false;
};

// compress_with_options with the tables and buffers of `kept`; the frame
// is the same whatever frames `kept` wrote before.
platform::Bytes compress_frame(std::span<const std::uint8_t> input, const ZstdOptions& options,
                               const ZstdDictionary* dictionary, FrameScratch& kept);

// How write_literals_section has the literals' byte counts: `known`, when a
// pass the caller made anyway took them, or else counted as byte_counts
// does with `pairs`.
// `sampled_raw`, when a look at samples of the literals found them as
// good as random, so that they are written raw without being counted.
struct LiteralCounting {
  const std::array<std::uint32_t, 256>* known = nullptr;
  PairTable* pairs = nullptr;
  bool sampled_raw = false;
};

// Whether literals that make up most of a block look as good as random
// from their first and last 4 KiB: no byte value there is common enough for
// a prefix code to win. Counting every literal of such a block costs more
// than finding its matches; a block this look misjudges is only stored raw,
// never wrong. Literals of fewer than 40 KiB, or with one sequence or more
// for each 20 of them, are never judged so.
bool literals_look_incompressible(std::span<const std::uint8_t> literals, std::size_t sequences);

// At most how many bits a prefix code for bytes of these counts saves over
// eight bits a byte, when every one of the 256 values occurs; nothing when
// one does not, or when the counts are too uneven for the bound to be
// quick to find. No real code need be built to know that near-random
// literals stay raw.
std::optional<double> prefix_code_saving_bound(const std::array<std::uint32_t, 256>& counts);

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
