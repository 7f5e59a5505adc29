// Sequence cell tables: built straight from a block's normalized counts, or
// from the predefined distributions once per process.

#include "dewrap/zstd_sequence_cells.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "dewrap/zstd_format.h"
#include "dewrap/zstd_fse.h"
#include "platform/try.h"

namespace tarnel::dewrap::zstd {
namespace {

std::unexpected<DewrapError> corrupt(std::string_view text) {
  return std::unexpected(DewrapError::corrupt_stream(text));
}

// What a field needs to know of its codes.
struct FieldCodes {
  unsigned max_symbol;
  unsigned max_accuracy_log;
  std::span<const std::int16_t> default_counts;
  unsigned default_accuracy_log;
};

FieldCodes codes_of(SequenceField field) {
  switch (field) {
    case SequenceField::LiteralLength:
      return {kLiteralLengthMaxSymbol, kLiteralLengthMaxLog, kLiteralLengthDefaultCounts, kLiteralLengthDefaultLog};
    case SequenceField::Offset:
      return {kOffsetMaxSymbol, kOffsetMaxLog, kOffsetDefaultCounts, kOffsetDefaultLog};
    case SequenceField::MatchLength:
      break;
  }
  return {kMatchLengthMaxSymbol, kMatchLengthMaxLog, kMatchLengthDefaultCounts, kMatchLengthDefaultLog};
}

// The value a symbol stands for; `symbol` is within the field's range.
LengthCode value_of(SequenceField field, unsigned symbol) {
  switch (field) {
    case SequenceField::LiteralLength:
      return kLiteralLengthCodes[symbol];
    case SequenceField::Offset:
      return LengthCode{std::uint32_t{1} << symbol, static_cast<std::uint8_t>(symbol)};
    case SequenceField::MatchLength:
      break;
  }
  return kMatchLengthCodes[symbol];
}

SequenceCell cell_of(const FseEntry& entry, SequenceField field) {
  if (entry.symbol > codes_of(field).max_symbol) {
    const auto marked_bits = static_cast<std::uint8_t>(entry.bits | SequenceCell::kInvalidSymbolBit);
    return SequenceCell{entry.baseline, 0, 0, marked_bits};
  }
  const LengthCode code = value_of(field, entry.symbol);
  return SequenceCell{entry.baseline, code.baseline, code.extra_bits,
                      static_cast<std::uint8_t>(entry.bits + code.extra_bits)};
}

static_assert(std::endian::native == std::endian::little && offsetof(SequenceCell, next_base) == 0 &&
              offsetof(SequenceCell, base) == 2 && offsetof(SequenceCell, extra_bits) == 6 &&
              offsetof(SequenceCell, total_bits) == 7);

// The state part of a cell (next state's baseline, and its bits at bit
// 56) for every counter value a table of each accuracy can reach: below
// twice the table's size. Looked up rather than worked out per cell.
constexpr unsigned kMaxCellLog = 9;
static_assert(kLiteralLengthMaxLog <= kMaxCellLog && kOffsetMaxLog <= kMaxCellLog &&
              kMatchLengthMaxLog <= kMaxCellLog);
using StateWords = std::array<std::uint64_t, std::size_t{2} << kMaxCellLog>;

const StateWords& state_words(unsigned accuracy_log) {
  static const auto tables = [] {
    std::array<StateWords, kMaxCellLog + 1> built;
    for (unsigned log = 0; log <= kMaxCellLog; ++log) {
      for (std::uint32_t state = 1; state < (std::uint32_t{2} << log); ++state) {
        const FseEntry entry = fse_cell_of(0, state, log);
        built[log][state] = entry.baseline + (std::uint64_t{entry.bits} << 56);
      }
    }
    return built;
  }();
  return tables[accuracy_log];
}

// The same checks and spread as any FSE table, with no FSE table in
// between: each cell is finished as its state is numbered.
DewrapResult<void> build_sequence_cells(std::span<const std::int16_t> counts, unsigned accuracy_log,
                                        SequenceField field, SequenceCellTable& table) {
  const FieldCodes codes = codes_of(field);
  std::array<std::uint8_t, std::tuple_size_v<decltype(table.cells)>> symbols;
  std::array<std::uint32_t, kMatchLengthMaxSymbol + 1> next_state;
  static_assert(kLiteralLengthMaxSymbol <= kMatchLengthMaxSymbol && kOffsetMaxSymbol <= kMatchLengthMaxSymbol);
  TARNEL_TRY(spread_fse_symbols(counts, accuracy_log, codes.max_symbol, symbols, next_state));
  // Each symbol's cell with the state's part left empty, as the loop reads
  // it: value baseline at bit 16, then at bit 48 the extra bits, at bit 56
  // the total.
  // Every symbol spread is within the field's range, which the count of
  // counts was checked against.
  std::array<std::uint64_t, kMatchLengthMaxSymbol + 1> value_words;
  for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
    const LengthCode value = value_of(field, static_cast<unsigned>(symbol));
    value_words[symbol] = std::uint64_t{value.baseline} << 16 | std::uint64_t{value.extra_bits} << 48 |
                          std::uint64_t{value.extra_bits} << 56;
  }
  const std::size_t size = std::size_t{1} << accuracy_log;
  const StateWords& state_parts = state_words(accuracy_log);
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t symbol = symbols[i];
    const std::uint64_t word = value_words[symbol] + state_parts[next_state[symbol]++];
    std::memcpy(&table.cells[i], &word, sizeof word);
  }
  table.accuracy_log = static_cast<std::uint8_t>(accuracy_log);
  return {};
}

const SequenceCellTable& predefined_cells(SequenceField field) {
  static const auto tables = [] {
    std::array<SequenceCellTable, 3> built;
    for (SequenceField each : {SequenceField::LiteralLength, SequenceField::Offset, SequenceField::MatchLength}) {
      const FieldCodes codes = codes_of(each);
      // The predefined distributions are sound: this cannot fail.
      (void)build_sequence_cells(codes.default_counts, codes.default_accuracy_log, each,
                                 built[static_cast<std::size_t>(each)]);
    }
    return built;
  }();
  return tables[static_cast<std::size_t>(field)];
}

// Copies only the cells a table has.
void copy_cells(const SequenceCellTable& from, SequenceCellTable& to) {
  const std::size_t size = std::size_t{1} << from.accuracy_log;
  std::copy_n(from.cells.begin(), size, to.cells.begin());
  to.accuracy_log = from.accuracy_log;
}

}  // namespace

void sequence_cells_from(const FseTable& table, SequenceField field, SequenceCellTable& cells) {
  for (std::size_t i = 0; i < table.cells.size(); ++i) cells.cells[i] = cell_of(table.cells[i], field);
  cells.accuracy_log = table.accuracy_log;
}

DewrapResult<const SequenceCellTable*> select_sequence_cells(unsigned mode, std::span<const std::uint8_t> bytes,
                                                             std::size_t& position,
                                                             std::optional<SequenceCellTable>& previous,
                                                             SequenceField field) {
  const FieldCodes codes = codes_of(field);
  switch (mode) {
    case kPredefinedMode:
      copy_cells(predefined_cells(field), previous ? *previous : previous.emplace());
      break;
    case kRleMode: {
      if (position >= bytes.size()) return std::unexpected(DewrapError::truncated_input());
      const std::uint8_t symbol = bytes[position++];
      if (symbol > codes.max_symbol) return corrupt("zstd rle sequence symbol exceeds max");
      SequenceCellTable& table = previous ? *previous : previous.emplace();
      table.cells[0] = cell_of(FseEntry{0, symbol, 0}, field);
      table.accuracy_log = 0;
      break;
    }
    case kFseMode: {
      auto read = TARNEL_TRY(
          read_fse_counts(bytes.subspan(std::min(position, bytes.size())), codes.max_symbol, codes.max_accuracy_log));
      SequenceCellTable& table = previous ? *previous : previous.emplace();
      TARNEL_TRY(build_sequence_cells(read.counts(), read.accuracy_log, field, table));
      position += read.bytes_used;
      break;
    }
    default:
      if (!previous) return corrupt("zstd repeat sequence mode without prior table");
      break;
  }
  return &*previous;
}

}  // namespace tarnel::dewrap::zstd
