#pragma once
// FSE tables of the Zstandard format (RFC 8878 section 4.1.1): reading a
// table description and building the decoding table from normalized counts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dewrap/error.h"
#include "dewrap/zstd_format.h"
#include "dewrap/zstd_tables.h"

namespace tarnel::dewrap::zstd {

// Checks normalized counts (-1 marks a "less than 1" symbol) and spreads
// them over the 2^accuracy_log states: symbols[state] is each state's
// symbol, and next_state[symbol] (counts.size() entries) the first value of
// that symbol's state counter. `symbols` holds at least 2^accuracy_log.
DewrapResult<void> spread_fse_symbols(std::span<const std::int16_t> counts, unsigned accuracy_log,
                                      unsigned max_symbol, std::span<std::uint8_t> symbols,
                                      std::span<std::uint32_t> next_state);

// The decoding cell of a state whose symbol counter stood at `state`, a
// counter that spread_fse_symbols started. The counter then stays below
// twice the symbol's count, and no count exceeds the table's size once the
// counts sum to it, so the next state never needs more bits than the
// table's accuracy.
inline FseEntry fse_cell_of(std::uint8_t symbol, std::uint32_t state, unsigned accuracy_log) {
  const unsigned bits = accuracy_log - highest_bit(state);
  return FseEntry{static_cast<std::uint16_t>((state << bits) - (std::uint32_t{1} << accuracy_log)), symbol,
                  static_cast<std::uint8_t>(bits)};
}

// The decoding cells (2^accuracy_log of them) from normalized counts, into
// `cells`; `symbols` and `next_state` are scratch as spread_fse_symbols
// takes them. Callers choose where all three live.
DewrapResult<void> fill_fse_cells(std::span<const std::int16_t> counts, unsigned accuracy_log, unsigned max_symbol,
                                  std::span<std::uint8_t> symbols, std::span<std::uint32_t> next_state,
                                  std::span<FseEntry> cells);

// Counts are normalized probabilities: -1 marks a "less than 1" symbol.
DewrapResult<FseTable> build_fse_decode_table(std::span<const std::int16_t> counts, unsigned accuracy_log,
                                              unsigned max_symbol);

// A table description as read, before any table is built from it. Held in
// place: every block with its own tables reads three.
struct FseCountsRead {
  std::array<std::int16_t, 256> values;
  std::size_t symbols = 0;
  unsigned accuracy_log = 0;
  std::size_t bytes_used = 0;
  std::span<const std::int16_t> counts() const { return {values.data(), symbols}; }
};

// max_symbol is at most 255.
DewrapResult<FseCountsRead> read_fse_counts(std::span<const std::uint8_t> bytes, unsigned max_symbol,
                                            unsigned max_accuracy_log);

struct FseTableRead {
  FseTable table;
  std::size_t bytes_used = 0;
};

DewrapResult<FseTableRead> read_fse_table(std::span<const std::uint8_t> bytes, unsigned max_symbol,
                                          unsigned max_accuracy_log);

}  // namespace tarnel::dewrap::zstd
