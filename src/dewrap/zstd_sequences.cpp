// Decoding, checking and executing the sequences of a compressed block:
// the stream is opened here and the loop runs in the widest kernel the
// processor has.

#include "dewrap/zstd_sequences.h"

#include "dewrap/zstd_sequences_loop.h"
#include "platform/cpu.h"
#include "platform/try.h"

namespace tarnel::dewrap::zstd {
namespace {

SequenceKernel widest_sequence_kernel() {
  return platform::has_bmi2() ? SequenceKernel::Bmi2 : SequenceKernel::Portable;
}

// Shared by the whole process and asked anew for each block, so a forced kernel applies from the
// next decode_sequences call on.
platform::KernelChoice<SequenceKernel> g_choice{widest_sequence_kernel};

}  // namespace

SequenceKernel best_sequence_kernel() { return g_choice.best(); }
SequenceKernel active_sequence_kernel() { return g_choice.active(); }
void force_sequence_kernel(SequenceKernel kernel) { g_choice.force(kernel); }
void reset_sequence_kernel() { g_choice.reset(); }

DewrapResult<void> decode_sequences(std::span<const std::uint8_t> stream, std::size_t count,
                                    const SequenceTables& tables, const SequenceBounds& bounds,
                                    std::uint64_t repeat[3], std::span<const std::uint8_t> literals,
                                    std::span<const std::uint8_t> history, const SequenceTarget& target) {
  // Opening the stream and reading the states come before the target is touched, so a failure up
  // to here leaves `out` as it was.
  BackwardBitReader reader = TARNEL_TRY(open_backward_stream(stream));
  OpenedSequences opened{stream};
  // The encoder finishes with match length, offset, literal length; reading backward meets them in
  // reverse. Each state takes its table's accuracy_log bits, which keeps it inside the filled
  // cells: a log of 6 gives 0 to 63, a log of 0 gives state 0.
  opened.ll_state = TARNEL_TRY(read_backward_bits(reader, tables.literal_lengths->accuracy_log));
  opened.of_state = TARNEL_TRY(read_backward_bits(reader, tables.offsets->accuracy_log));
  opened.ml_state = TARNEL_TRY(read_backward_bits(reader, tables.match_lengths->accuracy_log));
  // The loop does its own bit reads from here, counting this position from the start of the same
  // `stream`.
  opened.unread = reader.unread;
  if (g_choice.active() == SequenceKernel::Bmi2) {
    return detail::execute_sequences_bmi2(opened, count, tables, bounds, repeat, literals, history, target);
  }
  return execute_sequences(opened, count, tables, bounds, repeat, literals, history, target);
}

}  // namespace tarnel::dewrap::zstd
