// Compress-then-decompress round trips of the DEFLATE (every level, with and
// without dictionary, zlib and gzip framing) and LZ4 compressors, and of byte
// grouping: the input must come back exactly.
#include <cstdint>
#include <cstdlib>

#include "cas/bytegroup.h"
#include "dewrap/deflate.h"
#include "dewrap/lz4.h"

namespace deflate = tarnel::dewrap::deflate;
namespace lz4 = tarnel::dewrap::lz4;
namespace bytegroup = tarnel::cas::bytegroup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t level = data[0] % 10;
  const std::size_t dict_len = data[1] % 2 ? std::min<std::size_t>(size - 2, data[1] * 4u) : 0;
  const deflate::ByteSpan dictionary(data + 2, dict_len);
  const deflate::ByteSpan input(data + 2 + dict_len, size - 2 - dict_len);
  const deflate::Bytes original(input.begin(), input.end());

  auto raw = deflate::decompress_deflate_stream(deflate::compress_deflate_with_dict(input, dictionary, level),
                                                dictionary, input.size());
  if (!raw || raw->output != original) std::abort();
  auto zlib = deflate::decompress_zlib_with_dict(deflate::compress_zlib_with_dict(input, dictionary, level),
                                                 dictionary, input.size());
  if (!zlib || *zlib != original) std::abort();
  deflate::GzipMemberSpan header;
  header.name = deflate::Bytes{0x61, 0x2E, 0x62};
  auto gzip = deflate::decompress_gzip_detailed(deflate::compress_gzip_with_header(input, header, level),
                                                input.size());
  if (!gzip || gzip->output != original) std::abort();

  auto block = lz4::decompress_block_with_dict_limit(lz4::compress_block_with_dict(input, dictionary),
                                                     input.size(), dictionary, input.size());
  if (!block || *block != original) std::abort();

  if (bytegroup::ungroup_2(bytegroup::group_2(input)) != original ||
      bytegroup::ungroup_4(bytegroup::group_4(input)) != original ||
      bytegroup::ungroup_16(bytegroup::group_16(input)) != original) {
    std::abort();
  }
  return 0;
}
