#pragma once
// The loops that decode Huffman literal streams, shared by the kernel files:
// zstd_huffman.cpp (any processor) and zstd_huffman_bmi2.cpp. Everything
// here has internal linkage, so no copy built for one instruction set can
// stand in for the other's.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "dewrap/error.h"
#include "dewrap/zstd_bits.h"
#include "dewrap/zstd_format.h"
#include "dewrap/zstd_tables.h"
#include "platform/byte_order.h"
#include "platform/try.h"

namespace tarnel::dewrap::zstd {

namespace detail {

// The loops below built for processors with BMI2 (zstd_huffman_bmi2.cpp).
DewrapResult<void> decode_huffman_stream_bmi2(const HuffmanTable& table, std::span<const std::uint8_t> stream,
                                              std::size_t count, std::uint8_t* out);
DewrapResult<void> decode_four_huffman_streams_bmi2(const HuffmanTable& table,
                                                    const std::array<std::span<const std::uint8_t>, 4>& streams,
                                                    const std::array<std::size_t, 4>& counts,
                                                    const std::array<std::uint8_t*, 4>& outs);

}  // namespace detail

namespace {

inline std::unexpected<DewrapError> huffman_corrupt(std::string_view text) {
  return std::unexpected(DewrapError::corrupt_stream(text));
}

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
    if (cell.bits > c.unread) return huffman_corrupt("zstd huffman stream truncated mid-symbol");
    c.unread -= cell.bits;
    c.out[c.done] = cell.symbol;
  }
  if (c.unread != 0) return huffman_corrupt("zstd huffman stream trailing bits left unconsumed");
  return {};
}

DewrapResult<StreamCursor> open_cursor(std::span<const std::uint8_t> stream, std::size_t count, std::uint8_t* out) {
  auto opened = TARNEL_TRY(open_backward_stream(stream));
  return StreamCursor{stream.data(), stream.size(), opened.unread, out, count, 0};
}


inline DewrapResult<void> decode_one_stream(const HuffmanTable& table, std::span<const std::uint8_t> stream,
                                         std::size_t count, std::uint8_t* out) {
  auto cursor = TARNEL_TRY(open_cursor(stream, count, out));
  return finish_stream(table, cursor);
}

inline DewrapResult<void> decode_four_streams(const HuffmanTable& table,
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
        auto decoded = decode_one_stream(table, streams[j], counts[j], outs[j]);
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

}  // namespace
}  // namespace tarnel::dewrap::zstd
