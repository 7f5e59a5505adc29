// The sequence loop built with BMI2: its many variable shifts and masks of
// the bit window become single flag-free instructions.

#include "dewrap/zstd_sequences_loop.h"

namespace tarnel::dewrap::zstd::detail {

DewrapResult<void> execute_sequences_bmi2(const OpenedSequences& opened, std::size_t count,
                                          const SequenceTables& tables, const SequenceBounds& bounds,
                                          std::uint64_t repeat[3], std::span<const std::uint8_t> literals,
                                          std::span<const std::uint8_t> history, const SequenceTarget& target) {
  return execute_sequences(opened, count, tables, bounds, repeat, literals, history, target);
}

}  // namespace tarnel::dewrap::zstd::detail
