// FSE table descriptions and decoding tables (RFC 8878 section 4.1.1).

#include "dewrap/zstd_fse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "dewrap/zstd_bits.h"
#include "dewrap/zstd_format.h"
#include "platform/try.h"

namespace tarnel::dewrap::zstd {
namespace {

std::unexpected<DewrapError> corrupt(std::string_view text) {
  return std::unexpected(DewrapError::corrupt_stream(text));
}

// Places every symbol's cells by the standard's spread; "less than 1" symbols
// already hold the top cells, which the walk skips.
DewrapResult<void> spread_symbols(std::span<const std::int16_t> counts, std::span<std::uint8_t> symbols,
                                  std::size_t high_threshold) {
  const std::size_t size = symbols.size();
  const std::size_t mask = size - 1;
  const std::size_t step = (size >> 1) + (size >> 3) + 3;
  std::size_t position = 0;
  for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
    for (int i = 0; i < counts[symbol]; ++i) {
      symbols[position] = static_cast<std::uint8_t>(symbol);
      do {
        position = (position + step) & mask;
      } while (position > high_threshold);
    }
  }
  if (position != 0) return corrupt("fse spread position did not cycle to zero");
  return {};
}

// The same spread with no branch on the counts: the symbols are laid out
// in order first, eight at a time, and a walk of every cell then hands
// them out one per cell below the threshold. Cells above it, which the
// "less than 1" symbols hold, take a throwaway write and are put back.
constexpr unsigned kFastSpreadMaxLog = 9;
constexpr std::size_t kFastSpreadMax = std::size_t{1} << kFastSpreadMaxLog;

// The cells in the order the walk visits them, for each table size: read
// from memory, no cell's position waits on the one before it.
using WalkOrder = std::array<std::uint16_t, kFastSpreadMax>;
const WalkOrder& walk_order(unsigned accuracy_log) {
  static const auto orders = [] {
    std::array<WalkOrder, kFastSpreadMaxLog + 1> built;
    for (unsigned log = 0; log <= kFastSpreadMaxLog; ++log) {
      const std::size_t size = std::size_t{1} << log;
      const std::size_t step = (size >> 1) + (size >> 3) + 3;
      std::size_t position = 0;
      for (std::size_t i = 0; i < size; ++i) {
        built[log][i] = static_cast<std::uint16_t>(position);
        position = (position + step) & (size - 1);
      }
    }
    return built;
  }();
  return orders[accuracy_log];
}

void spread_symbols_in_one_walk(std::span<const std::int16_t> counts, std::span<std::uint8_t> symbols,
                                std::size_t high_threshold) {
  std::array<std::uint8_t, kFastSpreadMax + 8> in_order;
  std::size_t end = 0;
  for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
    const std::uint64_t eight = symbol * std::uint64_t{0x0101010101010101};
    const auto count = static_cast<std::size_t>(std::max<std::int16_t>(counts[symbol], 0));
    // The first eight are written whatever the count (the next symbol's
    // overwrite the extra), so most symbols need no loop at all.
    std::memcpy(in_order.data() + end, &eight, sizeof eight);
    for (std::size_t i = 8; i < count; i += 8) std::memcpy(in_order.data() + end + i, &eight, sizeof eight);
    end += count;
  }
  // The throwaway writes read one past the laid-out symbols.
  in_order[end] = 0;
  const std::size_t size = symbols.size();
  std::array<std::uint8_t, kFastSpreadMax> reserved;
  const std::size_t first_reserved = high_threshold + 1;
  std::copy(symbols.begin() + first_reserved, symbols.end(), reserved.begin());
  const WalkOrder& walk = walk_order(static_cast<unsigned>(std::countr_zero(size)));
  std::size_t next = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t position = walk[i];
    symbols[position] = in_order[next];
    next += position <= high_threshold ? 1 : 0;
  }
  std::copy_n(reserved.begin(), size - first_reserved, symbols.begin() + first_reserved);
}

}  // namespace

DewrapResult<void> spread_fse_symbols(std::span<const std::int16_t> counts, unsigned accuracy_log,
                                      unsigned max_symbol, std::span<std::uint8_t> symbols,
                                      std::span<std::uint32_t> next_state) {
  if (counts.size() > max_symbol + 1) return corrupt("fse symbol count exceeds maximum");
  const std::size_t size = std::size_t{1} << accuracy_log;
  symbols = symbols.first(size);
  // Signed so that a full table shows as -1 rather than wrapping.
  std::int64_t high_threshold = static_cast<std::int64_t>(size) - 1;
  std::uint64_t sum = 0;
  for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
    const std::int16_t count = counts[symbol];
    if (count < -1) return corrupt("invalid negative fse probability");
    if (count == -1) {
      if (high_threshold < 0) return corrupt("fse low-prob overflow");
      symbols[static_cast<std::size_t>(high_threshold--)] = static_cast<std::uint8_t>(symbol);
      next_state[symbol] = 1;
      sum += 1;
    } else {
      next_state[symbol] = static_cast<std::uint32_t>(count);
      sum += static_cast<std::uint64_t>(count);
    }
    if (sum > std::numeric_limits<std::uint32_t>::max()) return corrupt("fse probability overflow");
  }
  if (counts.empty() || sum != size) return corrupt("fse normalized probabilities do not sum to table size");
  // A walk of 2^accuracy_log odd steps visits every cell once and ends
  // where it began, so the walk in one pass cannot fail the check below.
  if (high_threshold >= 0 && size <= kFastSpreadMax) {
    spread_symbols_in_one_walk(counts, symbols, static_cast<std::size_t>(high_threshold));
    return {};
  }
  return spread_symbols(counts, symbols, static_cast<std::size_t>(high_threshold));
}

DewrapResult<void> fill_fse_cells(std::span<const std::int16_t> counts, unsigned accuracy_log, unsigned max_symbol,
                                  std::span<std::uint8_t> symbols, std::span<std::uint32_t> next_state,
                                  std::span<FseEntry> cells) {
  TARNEL_TRY(spread_fse_symbols(counts, accuracy_log, max_symbol, symbols, next_state));
  const std::size_t size = std::size_t{1} << accuracy_log;
  for (std::size_t i = 0; i < size; ++i) {
    cells[i] = fse_cell_of(symbols[i], next_state[symbols[i]]++, accuracy_log);
  }
  return {};
}

DewrapResult<FseTable> build_fse_decode_table(std::span<const std::int16_t> counts, unsigned accuracy_log,
                                              unsigned max_symbol) {
  const std::size_t size = std::size_t{1} << accuracy_log;
  std::vector<std::uint8_t> symbols(size, 0);
  std::vector<std::uint32_t> next_state(counts.size(), 0);
  FseTable table;
  table.accuracy_log = static_cast<std::uint8_t>(accuracy_log);
  table.cells.resize(size);
  TARNEL_TRY(fill_fse_cells(counts, accuracy_log, max_symbol, symbols, next_state, table.cells));
  return table;
}

DewrapResult<FseCountsRead> read_fse_counts(std::span<const std::uint8_t> bytes, unsigned max_symbol,
                                            unsigned max_accuracy_log) {
  if (bytes.empty()) return std::unexpected(DewrapError::truncated_input());
  ForwardBitReader reader{bytes.data(), bytes.size(), 0};
  const unsigned accuracy_log = static_cast<unsigned>(peek_bits(reader, 4)) + 5;
  reader.position += 4;
  if (accuracy_log > max_accuracy_log) return corrupt("fse accuracy_log exceeds maximum");

  FseCountsRead read;
  // No symbol past the array: max_symbol of 255 fills it exactly.
  const std::size_t symbol_cap = std::min<std::size_t>(max_symbol, read.values.size() - 1);
  std::size_t symbols = 0;
  // One more than the probability still to hand out, as the description's
  // value ranges are built on it.
  std::int32_t remaining = (1 << accuracy_log) + 1;
  while (remaining > 1) {
    if (symbols > symbol_cap) return corrupt("fse distribution underfilled");
    const unsigned bits = highest_bit(static_cast<std::uint64_t>(remaining)) + 1;
    const std::int32_t low_mask = (1 << (bits - 1)) - 1;
    const std::int32_t threshold = (1 << bits) - 1 - remaining;
    std::int32_t value = static_cast<std::int32_t>(peek_bits(reader, bits));
    if ((value & low_mask) < threshold) {
      value &= low_mask;
      reader.position += bits - 1;
    } else {
      if (value > low_mask) value -= threshold;
      reader.position += bits;
    }
    const std::int32_t count = value - 1;
    remaining -= count < 0 ? -count : count;
    read.values[symbols++] = static_cast<std::int16_t>(count);
    if (remaining <= 0) return corrupt("fse distribution exceeds table size");
    if (count == 0) {
      unsigned repeat;
      do {
        repeat = static_cast<unsigned>(peek_bits(reader, 2));
        reader.position += 2;
        if (symbols + repeat > symbol_cap + 1) return corrupt("fse zero repeat exceeds max symbol");
        for (unsigned i = 0; i < repeat; ++i) read.values[symbols++] = 0;
      } while (repeat == 3);
    }
    if ((reader.position + 7) / 8 > bytes.size()) return std::unexpected(DewrapError::truncated_input());
  }
  read.symbols = symbols;
  read.accuracy_log = accuracy_log;
  read.bytes_used = static_cast<std::size_t>((reader.position + 7) / 8);
  return read;
}

DewrapResult<FseTableRead> read_fse_table(std::span<const std::uint8_t> bytes, unsigned max_symbol,
                                          unsigned max_accuracy_log) {
  auto read = TARNEL_TRY(read_fse_counts(bytes, max_symbol, max_accuracy_log));
  auto table = TARNEL_TRY(build_fse_decode_table(read.counts(), read.accuracy_log, max_symbol));
  return FseTableRead{std::move(table), read.bytes_used};
}

}  // namespace tarnel::dewrap::zstd
