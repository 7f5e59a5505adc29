// FSE encoding tables and table descriptions.

#include "dewrap/zstd_fse_encode.h"

#include "dewrap/zstd_bits.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::zstd {

// Inverts a decoding table, so that a symbol and the state that follows it give the state to take
// and the bits to write, and separately writes normalized counts in the form read_fse_counts
// parses. The two results match only when both come from the same counts and accuracy.
FseEncodeTable build_fse_encode_table(const FseTable& decode_table, unsigned max_symbol) {
  FseEncodeTable table;
  table.accuracy_log = decode_table.accuracy_log;
  table.table_size = decode_table.cells.size();
  const std::size_t symbols = max_symbol + 1;
  table.transitions.assign(symbols * table.table_size, FseTransition{});
  table.first_state.assign(symbols, 0);
  std::vector<bool> seen(symbols, false), seen_with_bits(symbols, false);
  for (std::size_t y = 0; y < table.table_size; ++y) {
    const FseEntry& cell = decode_table.cells[y];
    const unsigned symbol = cell.symbol;
    if (symbol >= symbols) continue;
    // The symbol's lowest state wins, unless it reads no bits and a later one does.
    if (!seen[symbol] || (!seen_with_bits[symbol] && cell.bits > 0)) {
      table.first_state[symbol] = static_cast<std::uint16_t>(y);
      seen[symbol] = true;
      seen_with_bits[symbol] = cell.bits > 0;
    }
    // A cell with baseline 16 and 3 bits leads to states 16 to 23, so x = 18 gets value 2.
    const std::size_t span = std::size_t{1} << cell.bits;
    for (std::size_t v = 0; v < span; ++v) {
      const std::size_t x = cell.baseline + v;
      if (x < table.table_size) {
        table.transitions[symbol * table.table_size + x] =
            FseTransition{static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(v), cell.bits};
      }
    }
  }
  return table;
}

platform::Bytes write_fse_table(std::span<const std::int16_t> counts, unsigned accuracy_log) {
  BitWriter writer(64);
  writer.write(accuracy_log - 5, 4);
  const int table_size = 1 << accuracy_log;
  int remaining = table_size + 1;
  int threshold = table_size;
  unsigned bits = accuracy_log + 1;
  bool previous_zero = false;
  std::size_t symbol = 0;
  while (symbol < counts.size() && remaining > 1) {
    if (previous_zero) {
      std::size_t start = symbol;
      while (symbol < counts.size() && counts[symbol] == 0) ++symbol;
      if (symbol == counts.size()) break;
      while (symbol >= start + 24) {
        start += 24;
        writer.write(0xFFFF, 16);
      }
      // Seven further zeros go out as 3, 3, 1; six need a closing 0, since the reader goes on
      // after every 3.
      while (symbol >= start + 3) {
        start += 3;
        writer.write(3, 2);
      }
      writer.write(symbol - start, 2);
    }
    int count = counts[symbol++];
    const int max = 2 * threshold - 1 - remaining;
    remaining -= count < 0 ? -count : count;
    ++count;  // the description stores count + 1 so that -1 fits
    // With 33 remaining and threshold 32, max is 30: stored values 0 to 29 take 5 bits, 30 and 31
    // take 6, and 32 becomes 62.
    if (count >= threshold) count += max;
    writer.write(static_cast<std::uint64_t>(count), count < max ? bits - 1 : bits);
    previous_zero = count == 1;
    // Keeps the width equal to the one the reader derives from remaining: at 13, threshold is 8
    // and bits 4.
    while (remaining < threshold && bits > 1) {
      --bits;
      threshold >>= 1;
    }
  }
  return std::move(writer).into_bytes();
}

}  // namespace tarnel::dewrap::zstd
