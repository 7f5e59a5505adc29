#pragma once
// Length-limited Huffman code lengths, shared by the DEFLATE and Zstandard
// compressors. The procedure is fixed step by step (not merely "optimal")
// because stored containers are rebuilt by compressing again and must come
// out byte for byte the same on every run and computer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::dewrap {

// One code length per symbol for the first `symbol_count` frequencies (a
// missing frequency counts as 0): 0 for unused symbols, a single used symbol
// gets length 1, otherwise lengths of 1 to `max_length` whose Kraft sum is
// exactly 1 whenever 2^max_length codes can hold every used symbol.
// `max_length` must be 1 to 31.
platform::Bytes build_limited_code_lengths(std::span<const std::uint32_t> frequencies,
                                           std::size_t symbol_count,
                                           std::uint8_t max_length);

}  // namespace tarnel::dewrap
