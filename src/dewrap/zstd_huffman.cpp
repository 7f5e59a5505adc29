// Huffman tree descriptions, decoding tables and streams (RFC 8878 4.2).

#include "dewrap/zstd_huffman.h"

#include <algorithm>
#include <array>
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

DewrapResult<HuffmanTreeRead> read_direct_weights(std::span<const std::uint8_t> bytes) {
  const std::size_t count = bytes[0] - 127u;
  const std::size_t used = 1 + (count + 1) / 2;
  if (bytes.size() < used) return std::unexpected(DewrapError::truncated_input());
  platform::Bytes weights(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = bytes[1 + i / 2];
    weights[i] = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
  }
  auto table = TARNEL_TRY(build_huffman_decode_table(weights));
  return HuffmanTreeRead{std::move(table), used};
}

// Two states share one table and take turns; once a state update would need
// bits the stream no longer has (missing bits count as zero), the other
// state's symbol is the last weight.
DewrapResult<platform::Bytes> decode_fse_weights(const FseTable& table,
                                                 std::span<const std::uint8_t> stream) {
  auto opened = TARNEL_TRY(open_backward_stream(stream));
  BackwardBitReader reader = opened;
  auto first = TARNEL_TRY(read_backward_bits(reader, table.accuracy_log));
  auto second = TARNEL_TRY(read_backward_bits(reader, table.accuracy_log));
  std::uint32_t states[2] = {first, second};
  std::int64_t unread = static_cast<std::int64_t>(reader.unread);
  platform::Bytes weights;
  for (unsigned turn = 0;; turn ^= 1) {
    if (weights.size() >= kMaxWeights) return corrupt("too many fse-decoded huffman weights");
    const FseEntry cell = table.cells[states[turn]];
    weights.push_back(cell.symbol);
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
    states[turn] = cell.baseline + bits;
    if (unread < 0) {
      if (weights.size() >= kMaxWeights) return corrupt("too many fse-decoded huffman weights");
      weights.push_back(table.cells[states[turn ^ 1]].symbol);
      return weights;
    }
  }
}

DewrapResult<HuffmanTreeRead> read_fse_weights(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes[0];
  if (size == 0) return corrupt("empty fse-compressed huffman header");
  if (bytes.size() < 1 + size) return std::unexpected(DewrapError::truncated_input());
  const auto description = bytes.subspan(1, size);
  auto fse = TARNEL_TRY(read_fse_table(description, 12, 6));
  if (fse.bytes_used >= description.size()) return std::unexpected(DewrapError::truncated_input());
  auto weights = TARNEL_TRY(decode_fse_weights(fse.table, description.subspan(fse.bytes_used)));
  auto table = TARNEL_TRY(build_huffman_decode_table(weights));
  return HuffmanTreeRead{std::move(table), 1 + size};
}

// `count` copies of one cell; the short codes that fill most of a table
// span 4 cells or more, written 8 bytes at a time.
void fill_cells(HuffmanCell* at, std::size_t count, HuffmanCell cell) {
  if (count < 4) {
    std::fill_n(at, count, cell);
    return;
  }
  static_assert(sizeof(HuffmanCell) == 2);
  std::uint16_t one;
  std::memcpy(&one, &cell, sizeof one);
  const std::uint64_t four = one * std::uint64_t{0x0001000100010001};
  for (std::size_t i = 0; i < count; i += 4) std::memcpy(static_cast<void*>(at + i), &four, sizeof four);
}

}  // namespace

DewrapResult<HuffmanTable> build_huffman_decode_table(std::span<const std::uint8_t> weights) {
  if (weights.empty() || weights.size() >= 256) return corrupt("invalid zstd huffman weight count");
  std::uint64_t sum = 0;
  for (std::uint8_t weight : weights) {
    if (weight > kHuffmanMaxBits) return corrupt("zstd huffman weight exceeds max bits 11");
    if (weight > 0) sum += std::uint64_t{1} << (weight - 1);
    if (sum > std::numeric_limits<std::uint32_t>::max()) return corrupt("zstd huffman weight sum overflow");
  }
  if (sum == 0) return corrupt("all zstd huffman weights are zero");
  if (sum >= 2048) return corrupt("zstd huffman table_log exceeds 11");
  const unsigned table_log = highest_bit(sum) + 1;
  const std::uint64_t size = std::uint64_t{1} << table_log;
  const std::uint64_t leftover = size - sum;
  if ((leftover & (leftover - 1)) != 0) return corrupt("zstd huffman leftover weight is not a power of two");

  // The symbol after the last explicit weight takes the weight that fills
  // the table.
  const auto implied_weight = static_cast<std::uint8_t>(highest_bit(leftover) + 1);
  auto weight_of = [&](std::size_t symbol) { return symbol < weights.size() ? weights[symbol] : implied_weight; };
  // Cells of one weight follow all cells of lower weights (longer codes),
  // symbols in increasing order within a weight.
  std::array<std::size_t, kHuffmanMaxBits + 2> first_cell{};
  for (std::size_t symbol = 0; symbol <= weights.size(); ++symbol) {
    const unsigned weight = weight_of(symbol);
    if (weight > 0) first_cell[weight] += std::size_t{1} << (weight - 1);
  }
  std::size_t next = 0;
  for (unsigned weight = 1; weight <= table_log; ++weight) {
    const std::size_t span = first_cell[weight];
    first_cell[weight] = next;
    next += span;
  }
  HuffmanTable table;
  table.table_log = static_cast<std::uint8_t>(table_log);
  table.cells.resize(size);
  HuffmanCell* const cells = table.cells.data();
  for (std::size_t symbol = 0; symbol <= weights.size(); ++symbol) {
    const unsigned weight = weight_of(symbol);
    if (weight == 0) continue;
    const HuffmanCell cell{static_cast<std::uint8_t>(table_log + 1 - weight), static_cast<std::uint8_t>(symbol)};
    fill_cells(cells + first_cell[weight], std::size_t{1} << (weight - 1), cell);
    first_cell[weight] += std::size_t{1} << (weight - 1);
  }
  if (next != size) return corrupt("zstd huffman table did not fill power of two");
  return table;
}

DewrapResult<HuffmanTreeRead> read_huffman_tree(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(DewrapError::truncated_input());
  return bytes[0] >= 128 ? read_direct_weights(bytes) : read_fse_weights(bytes);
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
