// The Zstandard decoder on arbitrary bytes, and a round trip through the
// compressor with options taken from the first byte.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "dewrap/zstd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnel::dewrap;
  const std::span<const std::uint8_t> input(data, size);
  (void)zstd::decompress_detailed(input, nullptr, 1 << 20);

  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  ZstdOptions options;
  options.level = (choice & 1) ? 3 : 0;
  options.checksum = choice & 2;
  options.content_size = choice & 4;
  options.single_segment = choice & 8;
  options.explicit_window = choice & 16;
  options.window_descriptor = static_cast<std::uint8_t>((choice >> 5) * 8);
  const auto content = input.subspan(1);
  const auto frame = zstd::compress_with_options(content, options);
  auto decoded = zstd::decompress_bounded(frame, content.size());
  if (!decoded || !std::equal(decoded->begin(), decoded->end(), content.begin(), content.end())) std::abort();
  return 0;
}
