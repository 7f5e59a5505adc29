// The Huffman stream loops built with BMI2: each symbol's shifts of the bit
// window become single flag-free instructions that need no count register.

#include "dewrap/zstd_huffman_loop.h"

namespace tarnel::dewrap::zstd::detail {

DewrapResult<void> decode_huffman_stream_bmi2(const HuffmanTable& table, std::span<const std::uint8_t> stream,
                                              std::size_t count, std::uint8_t* out) {
  return decode_one_stream(table, stream, count, out);
}

DewrapResult<void> decode_four_huffman_streams_bmi2(const HuffmanTable& table,
                                                    const std::array<std::span<const std::uint8_t>, 4>& streams,
                                                    const std::array<std::size_t, 4>& counts,
                                                    const std::array<std::uint8_t*, 4>& outs) {
  return decode_four_streams(table, streams, counts, outs);
}

}  // namespace tarnel::dewrap::zstd::detail
