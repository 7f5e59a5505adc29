#pragma once
// The encoding side of FSE: derived from the decoding table, so that what is
// written is what the decoder's table reads back.

#include <cstdint>
#include <span>
#include <vector>

#include "dewrap/zstd_tables.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::zstd {

// Moving to a symbol from the decoder state x that follows it: the state y to
// take, and the value x - baseline(y) written with bits(y) bits.
struct FseTransition {
  std::uint16_t state = 0;
  std::uint16_t value = 0;
  std::uint8_t bits = 0;
};

struct FseEncodeTable {
  std::uint8_t accuracy_log = 0;
  std::size_t table_size = 0;
  std::vector<FseTransition> transitions;  // [symbol * table_size + x]
  std::vector<std::uint16_t> first_state;  // per symbol

  const FseTransition& move(unsigned symbol, std::uint32_t state) const {
    return transitions[symbol * table_size + state];
  }
};

FseEncodeTable build_fse_encode_table(const FseTable& decode_table, unsigned max_symbol);

// The description of normalized counts (RFC 8878 section 4.1.1), zero runs
// as repeat flags, stopping once the remaining probability is spent.
platform::Bytes write_fse_table(std::span<const std::int16_t> counts, unsigned accuracy_log);

}  // namespace tarnel::dewrap::zstd
