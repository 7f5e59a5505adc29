#pragma once
// Huffman literals of the Zstandard format (RFC 8878 section 4.2): the tree
// description, the decoding table built from weights, and one backward stream.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dewrap/error.h"
#include "dewrap/zstd_tables.h"

namespace tarnel::dewrap::zstd {

// From the explicit weights (1 to 255 of them); the last symbol's weight is
// implied by making the sum a power of two.
DewrapResult<HuffmanTable> build_huffman_decode_table(std::span<const std::uint8_t> weights);
// The same into a table whose cells are reused; on failure its contents
// are unspecified.
DewrapResult<void> build_huffman_decode_table(std::span<const std::uint8_t> weights, HuffmanTable& table);

// Each symbol's code and its length in bits, as the decoding table of the
// same weights reads them: what an encoder writes, without the table's
// 2^table_log cells. Refuses what build_huffman_decode_table refuses.
struct HuffmanCodeBook {
  std::array<std::uint16_t, 256> codes{};
  std::array<std::uint8_t, 256> bits{};
};
DewrapResult<HuffmanCodeBook> huffman_code_book(std::span<const std::uint8_t> weights);

struct HuffmanTreeRead {
  HuffmanTable table;
  std::size_t bytes_used = 0;
};

DewrapResult<HuffmanTreeRead> read_huffman_tree(std::span<const std::uint8_t> bytes);
// The same into a table whose cells are reused, giving the bytes used; on
// failure the table's contents are unspecified.
DewrapResult<std::size_t> read_huffman_tree(std::span<const std::uint8_t> bytes, HuffmanTable& table);

// Appends exactly `count` literals decoded from one backward stream to `out`
// (which must have room for them), consuming every bit of the stream.
DewrapResult<void> decode_huffman_stream(const HuffmanTable& table, std::span<const std::uint8_t> stream,
                                         std::size_t count, std::uint8_t* out);

// The four streams of a literals section, with the same results (and the
// same first failure) as decoding them one after another.
DewrapResult<void> decode_four_huffman_streams(const HuffmanTable& table,
                                               const std::array<std::span<const std::uint8_t>, 4>& streams,
                                               const std::array<std::size_t, 4>& counts,
                                               const std::array<std::uint8_t*, 4>& outs);

}  // namespace tarnel::dewrap::zstd
