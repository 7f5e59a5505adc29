// Huffman tree descriptions, decoding tables and streams (RFC 8878 4.2).

#include "dewrap/zstd_huffman.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "dewrap/zstd_bits.h"
#include "dewrap/zstd_format.h"
#include "dewrap/zstd_fse.h"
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

namespace {

// Where one backward Huffman stream stands.
struct StreamCursor {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t unread = 0;
  std::uint8_t* out = nullptr;
  std::size_t count = 0;
  std::size_t done = 0;
};

// Symbols one load of the bit window serves: five of up to 11 bits each.
constexpr std::size_t kSymbolsPerLoad = 5;
// Below the position, a load gives at least 57 bits of window.
constexpr std::uint64_t kWindowBits = 57;
static_assert(kSymbolsPerLoad * kHuffmanMaxBits <= kWindowBits);

// While at least 57 bits lie below the position, one load serves five
// symbols, with no padding case and nothing to check.
inline bool can_take_five(const StreamCursor& c) {
  return c.unread >= kWindowBits && c.count - c.done >= kSymbolsPerLoad;
}

// How many rounds of take_five the stream can run with no check between
// them: each round takes at most 55 bits and five symbols.
inline std::size_t safe_rounds(const StreamCursor& c) {
  if (!can_take_five(c)) return 0;
  return std::min<std::size_t>((c.unread - kWindowBits) / (kSymbolsPerLoad * kHuffmanMaxBits) + 1,
                               (c.count - c.done) / kSymbolsPerLoad);
}

// One stream in the fast loop: `at` is where its last 64-bit load came from,
// and the window holds the unread bits of that load moved up to bit 63,
// with a 1 just below them. Taking a symbol shifts the window, so the 1
// climbs with every bit taken: its position alone tells how far the stream
// has moved, and no count of unread bits is kept per symbol.
struct HuffmanLane {
  const std::uint8_t* at;
  std::uint64_t window;
  std::uint8_t* out;
};

inline HuffmanLane lane_of(const StreamCursor& c) {
  // unread >= 57 here, so the load's 8 bytes lie within the stream.
  const std::uint64_t end_byte = (c.unread + 7) >> 3;
  return HuffmanLane{c.data + end_byte - 8, std::uint64_t{1} << ((0 - c.unread) & 7), c.out + c.done};
}

inline void settle(const HuffmanLane& lane, StreamCursor& c) {
  const auto taken_in_word = static_cast<std::uint64_t>(__builtin_ctzll(lane.window));
  c.unread = static_cast<std::uint64_t>(lane.at - c.data + 8) * 8 - taken_in_word;
  c.done = static_cast<std::size_t>(lane.out - c.out);
}

// A cell read as one 16-bit value: its bit count in the low byte, so the
// value itself is the shift (x86 shifts use only its low six bits), and the
// symbol in the high byte.
inline unsigned cell_value(const HuffmanCell* cells, std::uint64_t index) {
  return platform::le::load16(&cells[index].bits);
}

inline void take_five(const HuffmanCell* cells, unsigned shift, HuffmanLane& lane) {
  const auto sentinel = static_cast<unsigned>(__builtin_ctzll(lane.window));
  lane.at -= sentinel >> 3;
  std::uint64_t window = (platform::le::load64(lane.at) | 1) << (sentinel & 7);
  std::uint8_t* const out = lane.out;
  for (std::size_t k = 0; k < kSymbolsPerLoad; ++k) {
    const unsigned cell = cell_value(cells, window >> shift);
    window <<= cell & 63;
    out[k] = static_cast<std::uint8_t>(cell >> 8);
  }
  lane.out = out + kSymbolsPerLoad;
  lane.window = window;
}

DewrapResult<void> finish_stream(const HuffmanTable& table, StreamCursor& c) {
  const unsigned log = table.table_log;
  const HuffmanCell* cells = table.cells.data();
  while (can_take_five(c)) {
    HuffmanLane lane = lane_of(c);
    take_five(cells, 64 - log, lane);
    settle(lane, c);
  }
  for (; c.done < c.count; ++c.done) {
    std::uint64_t index;
    if (c.unread >= log) {
      index = bits_at(c.data, c.size, c.unread - log, log);
    } else {
      index = bits_at(c.data, c.size, 0, static_cast<unsigned>(c.unread)) << (log - c.unread);
    }
    const HuffmanCell cell = cells[index];
    if (cell.bits > c.unread) return corrupt("zstd huffman stream truncated mid-symbol");
    c.unread -= cell.bits;
    c.out[c.done] = cell.symbol;
  }
  if (c.unread != 0) return corrupt("zstd huffman stream trailing bits left unconsumed");
  return {};
}

DewrapResult<StreamCursor> open_cursor(std::span<const std::uint8_t> stream, std::size_t count, std::uint8_t* out) {
  auto opened = TARNEL_TRY(open_backward_stream(stream));
  return StreamCursor{stream.data(), stream.size(), opened.unread, out, count, 0};
}

}  // namespace

DewrapResult<void> decode_huffman_stream(const HuffmanTable& table, std::span<const std::uint8_t> stream,
                                         std::size_t count, std::uint8_t* out) {
  auto cursor = TARNEL_TRY(open_cursor(stream, count, out));
  return finish_stream(table, cursor);
}

DewrapResult<void> decode_four_huffman_streams(const HuffmanTable& table,
                                               const std::array<std::span<const std::uint8_t>, 4>& streams,
                                               const std::array<std::size_t, 4>& counts,
                                               const std::array<std::uint8_t*, 4>& outs) {
  std::array<StreamCursor, 4> cursors;
  for (int i = 0; i < 4; ++i) {
    auto cursor = open_cursor(streams[i], counts[i], outs[i]);
    if (!cursor) {
      // Decode one after another so that the first fault in stream order is
      // the one reported.
      for (int j = 0; j < 4; ++j) {
        auto decoded = decode_huffman_stream(table, streams[j], counts[j], outs[j]);
        if (!decoded) return decoded;
      }
      return {};
    }
    cursors[i] = *cursor;
  }
  // Four independent streams in step keep the processor busy; none of this
  // can fail, and the checks come stream by stream below.
  const unsigned log = table.table_log;
  const HuffmanCell* cells = table.cells.data();
  for (;;) {
    const std::size_t rounds = std::min({safe_rounds(cursors[0]), safe_rounds(cursors[1]), safe_rounds(cursors[2]),
                                         safe_rounds(cursors[3])});
    if (rounds == 0) break;
    HuffmanLane l0 = lane_of(cursors[0]), l1 = lane_of(cursors[1]), l2 = lane_of(cursors[2]),
                l3 = lane_of(cursors[3]);
    const unsigned shift = 64 - log;
    for (std::size_t r = 0; r < rounds; ++r) {
      take_five(cells, shift, l0);
      take_five(cells, shift, l1);
      take_five(cells, shift, l2);
      take_five(cells, shift, l3);
    }
    settle(l0, cursors[0]);
    settle(l1, cursors[1]);
    settle(l2, cursors[2]);
    settle(l3, cursors[3]);
  }
  for (StreamCursor& cursor : cursors) {
    auto finished = finish_stream(table, cursor);
    if (!finished) return finished;
  }
  return {};
}

}  // namespace tarnel::dewrap::zstd
