#pragma once
// FSE tables of the Zstandard format (RFC 8878 section 4.1.1): reading a
// table description and building the decoding table from normalized counts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dewrap/error.h"
#include "dewrap/zstd_tables.h"

namespace tarnel::dewrap::zstd {

// Counts are normalized probabilities: -1 marks a "less than 1" symbol.
DewrapResult<FseTable> build_fse_decode_table(std::span<const std::int16_t> counts, unsigned accuracy_log,
                                              unsigned max_symbol);

struct FseTableRead {
  FseTable table;
  std::size_t bytes_used = 0;
};

DewrapResult<FseTableRead> read_fse_table(std::span<const std::uint8_t> bytes, unsigned max_symbol,
                                          unsigned max_accuracy_log);

// The table of one sequence field for a block, by its compression mode. Reads
// from bytes[position...] and advances position; the result also becomes the
// field's previous table.
struct SequenceTableSpec {
  std::span<const std::int16_t> default_counts;
  unsigned default_accuracy_log;
  unsigned max_symbol;
  unsigned max_accuracy_log;
};

DewrapResult<const FseTable*> select_sequence_table(unsigned mode, std::span<const std::uint8_t> bytes,
                                                    std::size_t& position, std::optional<FseTable>& previous,
                                                    const FseTable& predefined, const SequenceTableSpec& spec);

}  // namespace tarnel::dewrap::zstd
