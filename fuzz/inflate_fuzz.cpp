// Raw DEFLATE, zlib and gzip decoding of arbitrary bytes: never crashes,
// never passes the limit.
#include <cstdint>
#include <cstdlib>

#include "dewrap/deflate.h"

using namespace tarnel::dewrap::deflate;

// The first byte picks the decoder and the rest is its input: 5 % 4 = 1 gives raw DEFLATE with a
// dictionary. A decoder may refuse the input; only accepted results are checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t limit = 1u << 20;
  const ByteSpan input(data + 1, size - 1);
  static const std::uint8_t kDictionary[] = "the scene player mesh texture level light door";
  switch (data[0] % 4) {
    case 0: {
      auto r = decompress_deflate_stream(input, {}, limit);
      if (r && (r->output.size() > limit || r->consumed > input.size())) std::abort();
      break;
    }
    case 1: {
      auto r = decompress_deflate_stream(input, ByteSpan(kDictionary), limit);
      if (r && r->output.size() > limit) std::abort();
      break;
    }
    case 2: {
      auto r = decompress_zlib_with_dict(input, ByteSpan(kDictionary), limit);
      if (r && r->size() > limit) std::abort();
      break;
    }
    default: {
      auto r = decompress_gzip_detailed(input, limit);
      if (r) {
        if (r->output.size() > limit || r->members.empty()) std::abort();
        // Members must cover the input with no gap or overlap: in 50 bytes, members of 30 and 20
        // must start at 0 and 30, leaving end at 50.
        std::uint64_t end = 0;
        for (const auto& m : r->members) {
          if (m.start != end || m.output_start + m.output_length > r->output.size()) std::abort();
          end = m.start + m.length;
        }
        if (end != input.size()) std::abort();
      }
    }
  }
  return 0;
}
