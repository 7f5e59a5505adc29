// Huffman tree descriptions, decoding tables and streams (RFC 8878 4.2).

#include "dewrap/zstd_huffman.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>

#include "dewrap/zstd_bits.h"
#include "dewrap/zstd_format.h"
#include "dewrap/zstd_fse.h"
#include "dewrap/zstd_huffman_loop.h"
#include "dewrap/zstd_sequences.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"
#include "platform/try.h"

namespace tarnel::dewrap::zstd {
namespace {

std::unexpected<DewrapError> corrupt(std::string_view text) {
  return std::unexpected(DewrapError::corrupt_stream(text));
}

constexpr std::size_t kMaxWeights = 255;

// A tree description's weights, held in place: a block of literals reads
// one, and a buffer from the heap would cost more than reading it.
struct HuffmanWeights {
  std::array<std::uint8_t, kMaxWeights> values;
  std::size_t count = 0;
  std::span<const std::uint8_t> view() const { return {values.data(), count}; }
};

DewrapResult<std::size_t> read_direct_weights(std::span<const std::uint8_t> bytes, HuffmanWeights& weights) {
  const std::size_t count = bytes[0] - 127u;
  const std::size_t used = 1 + (count + 1) / 2;
  if (bytes.size() < used) return std::unexpected(DewrapError::truncated_input());
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[1 + i / 2];
    weights.values[i] = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
  }
  weights.count = count;
  return used;
}

// The weights' FSE table: accuracy 6 at most, so it lives on the stack.
constexpr unsigned kWeightMaxAccuracyLog = 6;
constexpr unsigned kWeightMaxSymbol = 12;
struct WeightFseTable {
  std::array<FseEntry, std::size_t{1} << kWeightMaxAccuracyLog> cells;
  unsigned accuracy_log = 0;
};

// Reads the weights' table description as read_fse_table does, into a
// table on the stack.
DewrapResult<std::size_t> read_weight_fse_table(std::span<const std::uint8_t> description, WeightFseTable& table) {
  auto read = TARNEL_TRY(read_fse_counts(description, kWeightMaxSymbol, kWeightMaxAccuracyLog));
  std::array<std::uint8_t, std::size_t{1} << kWeightMaxAccuracyLog> symbols;
  std::array<std::uint32_t, kWeightMaxSymbol + 1> next_state;
  TARNEL_TRY(fill_fse_cells(read.counts(), read.accuracy_log, kWeightMaxSymbol, symbols, next_state, table.cells));
  table.accuracy_log = read.accuracy_log;
  return read.bytes_used;
}

// Two states share one table and take turns; once a state update would need
// bits the stream no longer has (missing bits count as zero), the other
// state's symbol is the last weight. The turns are unrolled so that both
// states stay in registers.
DewrapResult<void> decode_fse_weights(const WeightFseTable& table, std::span<const std::uint8_t> stream,
                                      HuffmanWeights& weights) {
  auto opened = TARNEL_TRY(open_backward_stream(stream));
  BackwardBitReader reader = opened;
  std::uint32_t state = TARNEL_TRY(read_backward_bits(reader, table.accuracy_log));
  std::uint32_t other = TARNEL_TRY(read_backward_bits(reader, table.accuracy_log));
  std::int64_t unread = static_cast<std::int64_t>(reader.unread);
  std::size_t count = 0;
  // Takes `state`'s weight and moves it on; true once the stream ran out.
  auto take = [&](std::uint32_t& at) {
    const FseEntry cell = table.cells[at];
    weights.values[count++] = cell.symbol;
    unread -= cell.bits;
    std::uint32_t bits = 0;
    if (unread >= 0) {
      bits = static_cast<std::uint32_t>(bits_at(stream.data(), stream.size(), static_cast<std::uint64_t>(unread),
                                                cell.bits));
    } else if (unread + cell.bits > 0) {
      const unsigned available = static_cast<unsigned>(unread + cell.bits);
      bits = static_cast<std::uint32_t>(bits_at(stream.data(), stream.size(), 0, available)
                                        << (cell.bits - available));
    }
    at = cell.baseline + bits;
    return unread < 0;
  };
  auto last = [&](std::uint32_t at) -> DewrapResult<void> {
    if (count >= kMaxWeights) return corrupt("too many fse-decoded huffman weights");
    weights.values[count++] = table.cells[at].symbol;
    weights.count = count;
    return {};
  };
  // While 64 bits are left and room for eight more weights, one load
  // serves four turns of each state: at most 48 bits, so the stream cannot
  // run out and no check is due.
  constexpr std::size_t kTurnsPerLoad = 8;
  static_assert(kTurnsPerLoad * kWeightMaxAccuracyLog <= 57);
  while (unread >= 64 && count + kTurnsPerLoad <= kMaxWeights) {
    const auto end_byte = static_cast<std::uint64_t>(unread + 7) >> 3;
    const std::uint64_t word = platform::le::load64(stream.data() + end_byte - 8);
    // Bits of the word below the position; 64 only when it needs none.
    std::uint64_t top = static_cast<std::uint64_t>(unread) - (end_byte - 8) * 8;
    auto take_from_word = [&](std::uint32_t& at) {
      const FseEntry cell = table.cells[at];
      weights.values[count++] = cell.symbol;
      top -= cell.bits;
      at = cell.baseline + static_cast<std::uint32_t>((word >> (top & 63)) & ((1u << cell.bits) - 1));
    };
    for (std::size_t turn = 0; turn < kTurnsPerLoad; turn += 2) {
      take_from_word(state);
      take_from_word(other);
    }
    unread = static_cast<std::int64_t>((end_byte - 8) * 8 + top);
  }
  for (;;) {
    if (count >= kMaxWeights) return corrupt("too many fse-decoded huffman weights");
    if (take(state)) return last(other);
    if (count >= kMaxWeights) return corrupt("too many fse-decoded huffman weights");
    if (take(other)) return last(state);
  }
}

DewrapResult<std::size_t> read_fse_weights(std::span<const std::uint8_t> bytes, HuffmanWeights& weights) {
  const std::size_t size = bytes[0];
  if (size == 0) return corrupt("empty fse-compressed huffman header");
  if (bytes.size() < 1 + size) return std::unexpected(DewrapError::truncated_input());
  const auto description = bytes.subspan(1, size);
  WeightFseTable fse;
  const std::size_t used = TARNEL_TRY(read_weight_fse_table(description, fse));
  if (used >= description.size()) return std::unexpected(DewrapError::truncated_input());
  TARNEL_TRY(decode_fse_weights(fse, description.subspan(used), weights));
  return 1 + size;
}

// The cells of one weight's symbols, `span` cells each, from `at` on. The
// span is tested once per weight, not per symbol: the short codes that
// fill most of a table take 4 cells or more, written 8 bytes at a time.
void fill_weight(HuffmanCell* at, std::span<const std::uint8_t> symbols, std::size_t span, std::uint8_t bits) {
  static_assert(sizeof(HuffmanCell) == 2 && offsetof(HuffmanCell, bits) == 0);
  auto* const bytes = reinterpret_cast<std::uint8_t*>(at);
  auto cell_of = [&](std::uint8_t symbol) { return static_cast<std::uint16_t>(bits | symbol << 8); };
  switch (span) {
    case 1:
      for (std::size_t i = 0; i < symbols.size(); ++i) platform::le::store16(bytes + 2 * i, cell_of(symbols[i]));
      return;
    case 2:
      for (std::size_t i = 0; i < symbols.size(); ++i) {
        platform::le::store32(bytes + 4 * i, cell_of(symbols[i]) * std::uint32_t{0x00010001});
      }
      return;
    default:
      for (std::size_t i = 0; i < symbols.size(); ++i) {
        const std::uint64_t four = cell_of(symbols[i]) * std::uint64_t{0x0001000100010001};
        std::uint8_t* const first = bytes + 2 * span * i;
        for (std::size_t j = 0; j < span; j += 4) platform::le::store64(first + 2 * j, four);
      }
  }
}

// Where the symbols of a weight description go: the table's log, how many
// symbols have each weight (the implied one's too), and the symbols in the
// order their cells take.
struct WeightLayout {
  unsigned table_log = 0;
  std::array<std::size_t, kHuffmanMaxBits + 1> of_weight{};
  std::array<std::uint8_t, 256> by_weight;
};

DewrapResult<WeightLayout> lay_out_weights(std::span<const std::uint8_t> weights) {
  if (weights.empty() || weights.size() >= 256) return corrupt("invalid zstd huffman weight count");
  WeightLayout layout;
  std::uint64_t sum = 0;
  // Symbols of each weight, the implied one's still to come.
  auto& of_weight = layout.of_weight;
  for (std::uint8_t weight : weights) {
    if (weight > kHuffmanMaxBits) return corrupt("zstd huffman weight exceeds max bits 11");
    sum += (std::uint64_t{1} << weight) >> 1;
    ++of_weight[weight];
  }
  if (sum == 0) return corrupt("all zstd huffman weights are zero");
  if (sum >= 2048) return corrupt("zstd huffman table_log exceeds 11");
  const unsigned table_log = highest_bit(sum) + 1;
  const std::uint64_t size = std::uint64_t{1} << table_log;
  const std::uint64_t leftover = size - sum;
  if ((leftover & (leftover - 1)) != 0) return corrupt("zstd huffman leftover weight is not a power of two");

  // The symbol after the last explicit weight takes the weight that fills
  // the table; no weight exceeds the table's log.
  const auto implied_weight = static_cast<std::uint8_t>(highest_bit(leftover) + 1);
  ++of_weight[implied_weight];
  // Cells of one weight follow all cells of lower weights (longer codes),
  // symbols in increasing order within a weight: the symbols sorted by
  // weight, stably, give the cells in order.
  std::array<std::size_t, kHuffmanMaxBits + 1> rank_start;
  std::size_t rank = 0;
  for (unsigned weight = 0; weight <= kHuffmanMaxBits; ++weight) {
    rank_start[weight] = rank;
    rank += of_weight[weight];
  }
  for (std::size_t symbol = 0; symbol < weights.size(); ++symbol) {
    layout.by_weight[rank_start[weights[symbol]]++] = static_cast<std::uint8_t>(symbol);
  }
  layout.by_weight[rank_start[implied_weight]++] = static_cast<std::uint8_t>(weights.size());
  std::size_t cells = 0;
  for (unsigned weight = 1; weight <= table_log; ++weight)
    cells += of_weight[weight] << (weight - 1);
  if (cells != size) return corrupt("zstd huffman table did not fill power of two");
  layout.table_log = table_log;
  return layout;
}

}  // namespace

DewrapResult<void> build_huffman_decode_table(std::span<const std::uint8_t> weights,
                                              HuffmanTable& table) {
  const WeightLayout layout = TARNEL_TRY(lay_out_weights(weights));
  const unsigned table_log = layout.table_log;
  table.table_log = static_cast<std::uint8_t>(table_log);
  table.cells.resize(std::size_t{1} << table_log);
  HuffmanCell* const cells = table.cells.data();
  std::size_t next = 0;
  std::size_t symbol_rank = layout.of_weight[0];
  for (unsigned weight = 1; weight <= table_log; ++weight) {
    const std::size_t span = std::size_t{1} << (weight - 1);
    const auto bits = static_cast<std::uint8_t>(table_log + 1 - weight);
    const std::span<const std::uint8_t> symbols(layout.by_weight.data() + symbol_rank,
                                                layout.of_weight[weight]);
    fill_weight(cells + next, symbols, span, bits);
    symbol_rank += symbols.size();
    next += span * symbols.size();
  }
  return {};
}

DewrapResult<HuffmanCodeBook> huffman_code_book(std::span<const std::uint8_t> weights) {
  const WeightLayout layout = TARNEL_TRY(lay_out_weights(weights));
  const unsigned table_log = layout.table_log;
  HuffmanCodeBook codes;
  std::size_t next = 0;
  std::size_t symbol_rank = layout.of_weight[0];
  for (unsigned weight = 1; weight <= table_log; ++weight) {
    const auto bits = static_cast<std::uint8_t>(table_log + 1 - weight);
    for (std::size_t i = 0; i < layout.of_weight[weight]; ++i) {
      const std::uint8_t symbol = layout.by_weight[symbol_rank++];
      codes.codes[symbol] = static_cast<std::uint16_t>(next >> (weight - 1));
      codes.bits[symbol] = bits;
      next += std::size_t{1} << (weight - 1);
    }
  }
  return codes;
}

DewrapResult<HuffmanTable> build_huffman_decode_table(std::span<const std::uint8_t> weights) {
  HuffmanTable table;
  TARNEL_TRY(build_huffman_decode_table(weights, table));
  return table;
}

DewrapResult<std::size_t> read_huffman_tree(std::span<const std::uint8_t> bytes, HuffmanTable& table) {
  if (bytes.empty()) return std::unexpected(DewrapError::truncated_input());
  HuffmanWeights weights;
  const std::size_t used =
      TARNEL_TRY(bytes[0] >= 128 ? read_direct_weights(bytes, weights) : read_fse_weights(bytes, weights));
  TARNEL_TRY(build_huffman_decode_table(weights.view(), table));
  return used;
}

DewrapResult<HuffmanTreeRead> read_huffman_tree(std::span<const std::uint8_t> bytes) {
  HuffmanTreeRead read;
  read.bytes_used = TARNEL_TRY(read_huffman_tree(bytes, read.table));
  return read;
}

DewrapResult<void> decode_huffman_stream(const HuffmanTable& table, std::span<const std::uint8_t> stream,
                                         std::size_t count, std::uint8_t* out) {
  if (active_sequence_kernel() == SequenceKernel::Bmi2) {
    return detail::decode_huffman_stream_bmi2(table, stream, count, out);
  }
  return decode_one_stream(table, stream, count, out);
}

DewrapResult<void> decode_four_huffman_streams(const HuffmanTable& table,
                                               const std::array<std::span<const std::uint8_t>, 4>& streams,
                                               const std::array<std::size_t, 4>& counts,
                                               const std::array<std::uint8_t*, 4>& outs) {
  if (active_sequence_kernel() == SequenceKernel::Bmi2) {
    return detail::decode_four_huffman_streams_bmi2(table, streams, counts, outs);
  }
  return decode_four_streams(table, streams, counts, outs);
}

}  // namespace tarnel::dewrap::zstd
