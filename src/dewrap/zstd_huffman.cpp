// Huffman tree descriptions, decoding tables and streams (RFC 8878 4.2).

#include "dewrap/zstd_huffman.h"

#include <algorithm>
#include <limits>

#include "dewrap/zstd_bits.h"
#include "dewrap/zstd_format.h"
#include "dewrap/zstd_fse.h"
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

  platform::Bytes all(weights.begin(), weights.end());
  all.push_back(static_cast<std::uint8_t>(highest_bit(leftover) + 1));
  HuffmanTable table;
  table.table_log = static_cast<std::uint8_t>(table_log);
  table.cells.resize(size);
  std::size_t next = 0;
  for (unsigned weight = 1; weight <= table_log; ++weight) {
    const std::size_t span = std::size_t{1} << (weight - 1);
    const HuffmanCell cell{0, static_cast<std::uint8_t>(table_log + 1 - weight)};
    for (std::size_t symbol = 0; symbol < all.size(); ++symbol) {
      if (all[symbol] != weight) continue;
      for (std::size_t i = 0; i < span; ++i) table.cells[next + i] = {static_cast<std::uint8_t>(symbol), cell.bits};
      next += span;
    }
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

// While at least 56 bits lie below the position, one load serves four
// symbols of up to 11 bits each, with no padding case and nothing to check.
inline bool can_take_four(const StreamCursor& c) { return c.unread >= 56 && c.count - c.done >= 4; }

// How many rounds of take_four the stream can run with no check between
// them: each round takes at most 44 bits and four symbols.
inline std::size_t safe_rounds(const StreamCursor& c) {
  if (!can_take_four(c)) return 0;
  return std::min<std::size_t>((c.unread - 56) / (4 * kHuffmanMaxBits) + 1, (c.count - c.done) / 4);
}

inline void take_four(const HuffmanCell* cells, unsigned log, StreamCursor& c) {
  const std::uint64_t base = c.unread - 56;
  // The top 56 bits of window are the bits just below `unread`, highest first.
  std::uint64_t window = (load_le64_padded(c.data, c.size, base >> 3) >> (base & 7)) << 8;
  const unsigned shift = 64 - log;
  // Locals, not the cursor's fields: the symbol stores are byte stores,
  // which could alias the cursor and would force it to be reloaded.
  const HuffmanCell a = cells[window >> shift];
  window <<= a.bits;
  const HuffmanCell b = cells[window >> shift];
  window <<= b.bits;
  const HuffmanCell d = cells[window >> shift];
  window <<= d.bits;
  const HuffmanCell e = cells[window >> shift];
  std::uint8_t* out = c.out + c.done;
  out[0] = a.symbol;
  out[1] = b.symbol;
  out[2] = d.symbol;
  out[3] = e.symbol;
  c.done += 4;
  c.unread -= unsigned{a.bits} + b.bits + d.bits + e.bits;
}

DewrapResult<void> finish_stream(const HuffmanTable& table, StreamCursor& c) {
  const unsigned log = table.table_log;
  const HuffmanCell* cells = table.cells.data();
  while (can_take_four(c)) take_four(cells, log, c);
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
    StreamCursor c0 = cursors[0], c1 = cursors[1], c2 = cursors[2], c3 = cursors[3];
    for (std::size_t r = 0; r < rounds; ++r) {
      take_four(cells, log, c0);
      take_four(cells, log, c1);
      take_four(cells, log, c2);
      take_four(cells, log, c3);
    }
    cursors = {c0, c1, c2, c3};
  }
  for (StreamCursor& cursor : cursors) {
    auto finished = finish_stream(table, cursor);
    if (!finished) return finished;
  }
  return {};
}

}  // namespace tarnel::dewrap::zstd
