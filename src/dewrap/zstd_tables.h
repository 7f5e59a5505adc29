#pragma once
// Decoding tables of the Zstandard entropy coders, shared by the decoder, the
// dictionary record and the compressor (which derives its encoding tables
// from the same decoding tables so that both sides agree by construction).

#include <cstdint>
#include <vector>

namespace tarnel::dewrap::zstd {

// One cell of an FSE decoding table: the symbol it yields, and the next state
// as `baseline` plus `bits` bits read from the stream.
struct FseEntry {
  std::uint16_t baseline = 0;
  std::uint8_t symbol = 0;
  std::uint8_t bits = 0;
  friend bool operator==(const FseEntry&, const FseEntry&) = default;
};

// 2^accuracy_log cells.
struct FseTable {
  std::vector<FseEntry> cells;
  std::uint8_t accuracy_log = 0;
  friend bool operator==(const FseTable&, const FseTable&) = default;
};

// A Huffman decoding cell: indexed by the next table_log bits of the stream
// (first bit read as the highest), it gives the symbol and its code length.
// The bit count first: the decoder reads a cell as one 16-bit value whose
// low byte is the count.
struct HuffmanCell {
  std::uint8_t bits = 0;
  std::uint8_t symbol = 0;
  friend bool operator==(const HuffmanCell&, const HuffmanCell&) = default;
};

// 2^table_log cells; table_log is 1 to 11.
struct HuffmanTable {
  std::vector<HuffmanCell> cells;
  std::uint8_t table_log = 0;
  friend bool operator==(const HuffmanTable&, const HuffmanTable&) = default;
};

}  // namespace tarnel::dewrap::zstd
