/*
 * Rearranges 2-, 4- or 16-byte elements into byte planes and back. Each public function fixes a
 * stride and a direction and calls transform, which lets the vector kernel move the whole blocks
 * of 16 groups, then passes the count it returns to group_from or ungroup_from as the first group
 * still to move. Without SSE4.1 that count is 0 and the scalar loops move every group.
 */
#include "cas/bytegroup.h"

#include "cas/bytegroup_kernels.h"
#include "platform/cpu.h"

namespace tarnel::cas::bytegroup {

// With stride 2 and 6 input bytes there are 3 groups, so the byte at 3 (i = 1, j = 1) moves to 1 *
// 3 + 1 = 4.
void group_from(ByteSpan input, std::span<std::uint8_t> output, std::size_t stride, std::size_t first_group) {
  const std::size_t groups = input.size() / stride;
  for (std::size_t i = first_group; i < groups; ++i) {
    for (std::size_t j = 0; j < stride; ++j) output[j * groups + i] = input[i * stride + j];
  }
}

void ungroup_from(ByteSpan input, std::span<std::uint8_t> output, std::size_t stride, std::size_t first_group) {
  const std::size_t groups = input.size() / stride;
  for (std::size_t i = first_group; i < groups; ++i) {
    for (std::size_t j = 0; j < stride; ++j) output[i * stride + j] = input[j * groups + i];
  }
}

namespace {

bool has_sse41() { return platform::simd_level() >= platform::SimdLevel::Sse41; }

// The one dispatch point: whole blocks through the vector kernel when the
// processor has it, the rest one by one. The copy first leaves the tail (no
// group) in place.
Bytes transform(ByteSpan input, std::size_t stride, bool grouping) {
  Bytes output(input.begin(), input.end());
  const std::size_t groups = input.size() / stride;
  const bool vector = has_sse41();
  if (grouping) {
    std::size_t done = vector ? detail::group_blocks_sse41(input.data(), output.data(), groups, stride) : 0;
    group_from(input, output, stride, done);
  } else {
    std::size_t done = vector ? detail::ungroup_blocks_sse41(input.data(), output.data(), groups, stride) : 0;
    ungroup_from(input, output, stride, done);
  }
  return output;
}

}  // namespace

Bytes group_2(ByteSpan input) { return transform(input, 2, true); }
Bytes group_4(ByteSpan input) { return transform(input, 4, true); }
Bytes group_16(ByteSpan input) { return transform(input, 16, true); }
Bytes ungroup_2(ByteSpan input) { return transform(input, 2, false); }
Bytes ungroup_4(ByteSpan input) { return transform(input, 4, false); }
Bytes ungroup_16(ByteSpan input) { return transform(input, 16, false); }

}  // namespace tarnel::cas::bytegroup
