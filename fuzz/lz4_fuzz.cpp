// LZ4 block decoding of arbitrary bytes, with and without an expected size.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "dewrap/lz4.h"

using namespace tarnel::dewrap::lz4;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t limit = 1u << 20;
  std::optional<std::size_t> expected;
  // The size is two bytes, low one first, times 16: bytes 2 and 1 give 258 * 16 = 4128. The
  // largest, 65535 * 16 = 1048560, still lies under the limit of 1048576.
  if (data[0] & 1) expected = static_cast<std::size_t>(data[1] | data[2] << 8) * 16;
  static const std::uint8_t kDictionary[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const ByteSpan dictionary = (data[0] & 2) ? ByteSpan(kDictionary) : ByteSpan();
  auto r = decompress_block_with_dict_limit(ByteSpan(data + 3, size - 3), expected, dictionary, limit);
  // A refusal passes; only output that was produced is measured.
  if (r && (r->size() > limit || (expected && r->size() != *expected))) std::abort();
  return 0;
}
