// FSE table descriptions and decoding tables (RFC 8878 section 4.1.1).

#include "dewrap/zstd_fse.h"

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
DewrapResult<void> spread_symbols(std::span<const std::int16_t> counts, std::vector<FseEntry>& cells,
                                  std::size_t high_threshold) {
  const std::size_t size = cells.size();
  const std::size_t mask = size - 1;
  const std::size_t step = (size >> 1) + (size >> 3) + 3;
  std::size_t position = 0;
  for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
    for (int i = 0; i < counts[symbol]; ++i) {
      cells[position].symbol = static_cast<std::uint8_t>(symbol);
      do {
        position = (position + step) & mask;
      } while (position > high_threshold);
    }
  }
  if (position != 0) return corrupt("fse spread position did not cycle to zero");
  return {};
}

}  // namespace

DewrapResult<FseTable> build_fse_decode_table(std::span<const std::int16_t> counts, unsigned accuracy_log,
                                              unsigned max_symbol) {
  if (counts.size() > max_symbol + 1) return corrupt("fse symbol count exceeds maximum");
  const std::size_t size = std::size_t{1} << accuracy_log;
  FseTable table;
  table.accuracy_log = static_cast<std::uint8_t>(accuracy_log);
  table.cells.resize(size);
  std::vector<std::uint32_t> next_state(counts.size(), 0);
  // Signed so that a full table shows as -1 rather than wrapping.
  std::int64_t high_threshold = static_cast<std::int64_t>(size) - 1;
  std::uint64_t sum = 0;
  for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
    const std::int16_t count = counts[symbol];
    if (count < -1) return corrupt("invalid negative fse probability");
    if (count == -1) {
      if (high_threshold < 0) return corrupt("fse low-prob overflow");
      table.cells[static_cast<std::size_t>(high_threshold--)].symbol = static_cast<std::uint8_t>(symbol);
      next_state[symbol] = 1;
      sum += 1;
    } else {
      next_state[symbol] = static_cast<std::uint32_t>(count);
      sum += static_cast<std::uint64_t>(count);
    }
    if (sum > std::numeric_limits<std::uint32_t>::max()) return corrupt("fse probability overflow");
  }
  if (counts.empty() || sum != size) return corrupt("fse normalized probabilities do not sum to table size");
  TARNEL_TRY(spread_symbols(counts, table.cells, static_cast<std::size_t>(high_threshold)));
  for (FseEntry& cell : table.cells) {
    const std::uint32_t state = next_state[cell.symbol]++;
    const unsigned high = highest_bit(state);
    if (high > accuracy_log) return corrupt("fse state bits underflow");
    const unsigned bits = accuracy_log - high;
    cell.bits = static_cast<std::uint8_t>(bits);
    cell.baseline = static_cast<std::uint16_t>((state << bits) - size);
  }
  return table;
}

DewrapResult<FseTableRead> read_fse_table(std::span<const std::uint8_t> bytes, unsigned max_symbol,
                                          unsigned max_accuracy_log) {
  if (bytes.empty()) return std::unexpected(DewrapError::truncated_input());
  ForwardBitReader reader{bytes.data(), bytes.size(), 0};
  const unsigned accuracy_log = static_cast<unsigned>(peek_bits(reader, 4)) + 5;
  reader.position += 4;
  if (accuracy_log > max_accuracy_log) return corrupt("fse accuracy_log exceeds maximum");

  std::vector<std::int16_t> counts;
  // One more than the probability still to hand out, as the description's
  // value ranges are built on it.
  std::int32_t remaining = (1 << accuracy_log) + 1;
  while (remaining > 1) {
    if (counts.size() > max_symbol) return corrupt("fse distribution underfilled");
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
    counts.push_back(static_cast<std::int16_t>(count));
    if (remaining <= 0) return corrupt("fse distribution exceeds table size");
    if (count == 0) {
      unsigned repeat;
      do {
        repeat = static_cast<unsigned>(peek_bits(reader, 2));
        reader.position += 2;
        if (counts.size() + repeat > max_symbol + 1) return corrupt("fse zero repeat exceeds max symbol");
        counts.insert(counts.end(), repeat, 0);
      } while (repeat == 3);
    }
    if ((reader.position + 7) / 8 > bytes.size()) return std::unexpected(DewrapError::truncated_input());
  }
  auto table = TARNEL_TRY(build_fse_decode_table(counts, accuracy_log, max_symbol));
  return FseTableRead{std::move(table), static_cast<std::size_t>((reader.position + 7) / 8)};
}

DewrapResult<const FseTable*> select_sequence_table(unsigned mode, std::span<const std::uint8_t> bytes,
                                                    std::size_t& position, std::optional<FseTable>& previous,
                                                    const FseTable& predefined, const SequenceTableSpec& spec) {
  switch (mode) {
    case kPredefinedMode:
      previous = predefined;
      break;
    case kRleMode: {
      if (position >= bytes.size()) return std::unexpected(DewrapError::truncated_input());
      const std::uint8_t symbol = bytes[position++];
      if (symbol > spec.max_symbol) return corrupt("zstd rle sequence symbol exceeds max");
      previous = FseTable{{FseEntry{0, symbol, 0}}, 0};
      break;
    }
    case kFseMode: {
      auto read = TARNEL_TRY(read_fse_table(bytes.subspan(std::min(position, bytes.size())), spec.max_symbol,
                                 spec.max_accuracy_log));
      position += read.bytes_used;
      previous = std::move(read.table);
      break;
    }
    default:
      if (!previous) return corrupt("zstd repeat sequence mode without prior table");
      break;
  }
  return &*previous;
}

}  // namespace tarnel::dewrap::zstd
