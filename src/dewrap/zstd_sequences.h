#pragma once
// The sequences of one compressed block, decoded, checked and executed in
// one pass. Each sequence is checked in the order the format defines before
// it is written, so every failure is the one a careful decoder would report;
// a failure discards all output, so what was written before it never shows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dewrap/error.h"
#include "dewrap/zstd_sequence_cells.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::zstd {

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
  const SequenceCellTable* literal_lengths;
  const SequenceCellTable* offsets;
  const SequenceCellTable* match_lengths;
};

// Bytes kept writable past a block's output so copies can move whole words.
inline constexpr std::size_t kSequenceSlack = 32;

// Bytes kept readable past a block's literals, for the same reason: the
// copies may read them, and what they carry into the output is overwritten
// or trimmed, never kept.
inline constexpr std::size_t kLiteralSlack = 32;

// Where a block's output goes: `out` holds bounds.output_size bytes and has
// capacity for `room` more plus kSequenceSlack (room is what the block is
// expected to produce at most; a block producing more grows `out` itself).
// `frame_start` is where this frame's output begins in `out`.
struct SequenceTarget {
  platform::Bytes* out;
  std::size_t frame_start;
  std::size_t room;
};

// The kernels of the Zstandard decoder's loops, the sequence loop's and the
// Huffman streams' (one choice for both): BMI2 where the processor has it.
// Tests force the portable one to run every path on one machine.
enum class SequenceKernel { Portable, Bmi2 };
SequenceKernel best_sequence_kernel();
SequenceKernel active_sequence_kernel();
void force_sequence_kernel(SequenceKernel kernel);
void reset_sequence_kernel();

// Decodes and executes `count` sequences from the backward bitstream and
// appends the trailing literals, updating the frame's repeat offsets.
// kLiteralSlack bytes past the end of `literals` must be readable. On
// success `out` holds exactly the output so far; on failure its contents are
// unspecified.
DewrapResult<void> decode_sequences(std::span<const std::uint8_t> stream, std::size_t count,
                                    const SequenceTables& tables, const SequenceBounds& bounds,
                                    std::uint64_t repeat[3], std::span<const std::uint8_t> literals,
                                    std::span<const std::uint8_t> history, const SequenceTarget& target);

}  // namespace tarnel::dewrap::zstd
