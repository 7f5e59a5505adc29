#pragma once
// The sequences of one compressed block: decoded and checked first, in the
// order the format defines (so every failure is the one a sequence-by-
// sequence decoder would report), then executed into the output, which
// cannot fail.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dewrap/dewrap.h"
#include "dewrap/zstd_tables.h"

namespace tarnel::dewrap::zstd {

struct ResolvedSequence {
  std::uint32_t literal_length = 0;
  std::uint32_t match_length = 0;
  std::uint64_t offset = 0;  // the actual distance back, repeat codes resolved
};

// What the checks of one block's sequences need to know.
struct SequenceBounds {
  std::uint64_t window = 0;
  std::uint64_t block_max = 0;
  std::uint64_t limit = 0;
  std::uint64_t output_size = 0;    // all output before this block
  std::uint64_t frame_produced = 0;  // of that, what this frame produced
  std::uint64_t history_size = 0;    // dictionary content in use
  std::size_t literals_size = 0;
};

struct SequenceTables {
  const FseTable* literal_lengths;
  const FseTable* offsets;
  const FseTable* match_lengths;
};

// Decodes `count` sequences from the backward bitstream, updating the
// frame's repeat offsets; gives the block's total output length.
DewrapResult<std::uint64_t> decode_sequences(std::span<const std::uint8_t> stream, std::size_t count,
                                             const SequenceTables& tables, const SequenceBounds& bounds,
                                             std::uint64_t repeat[3], std::vector<ResolvedSequence>& sequences);

// Writes the block at `out`, which has room for its output plus
// kSequenceSlack bytes. `frame_begin` is where this frame's output starts.
inline constexpr std::size_t kSequenceSlack = 32;
void execute_sequences(std::span<const ResolvedSequence> sequences, std::span<const std::uint8_t> literals,
                       std::span<const std::uint8_t> history, std::uint8_t* frame_begin, std::uint8_t* out);

}  // namespace tarnel::dewrap::zstd
