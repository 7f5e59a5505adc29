#pragma once
// Vector kernels of byte grouping, compiled with SSE4.1; the dispatch in
// bytegroup.cpp runs them only on a processor that has it. Each moves whole
// blocks of 16 groups and returns how many groups it moved (a multiple of 16,
// at most `groups`); the caller moves the rest with group_from /
// ungroup_from.

#include <cstddef>
#include <cstdint>

namespace tarnel::cas::bytegroup::detail {

// `groups` is g = n / stride of the whole input; planes are g bytes apart.
std::size_t group_blocks_sse41(const std::uint8_t* input, std::uint8_t* output, std::size_t groups,
                               std::size_t stride);
std::size_t ungroup_blocks_sse41(const std::uint8_t* input, std::uint8_t* output, std::size_t groups,
                                 std::size_t stride);

}  // namespace tarnel::cas::bytegroup::detail
