// Compress-then-decompress round trips of the DEFLATE (every level, with and
// without dictionary, zlib and gzip framing) and LZ4 compressors, and of byte
// grouping: the input must come back exactly. LZ4 also round-trips a window
// of more than 64 KiB grown from the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cas/bytegroup.h"
#include "dewrap/decode_path.h"
#include "dewrap/deflate.h"
#include "dewrap/lz4.h"

namespace deflate = tarnel::dewrap::deflate;
namespace lz4 = tarnel::dewrap::lz4;
namespace bytegroup = tarnel::cas::bytegroup;
namespace dewrap = tarnel::dewrap;

// Coverage steers only libFuzzer, which only clang builds.
#if defined(__clang__)
#define TARNEL_NO_COVERAGE [[clang::no_sanitize("coverage")]]
#else
#define TARNEL_NO_COVERAGE
#endif

namespace {

// Fuzz inputs stay far below 64 KiB, so they never reach the compressor's
// wide table cells (windows past 64 KiB, where a cell can lie out of reach)
// nor a dictionary cut to its last 64 KiB. This grows a window of at least
// `target` bytes from `recipe`, read again and again: a byte below 0x80 is
// a run of that many plus one bytes that follow it, XORed with how many
// times the recipe has been read, so a short recipe does not make one
// period; any other byte is a copy of 4 to 508 bytes from a distance of up
// to 128 KiB, given by its low bit and the two bytes after it, so the
// fuzzer can put matches on either side of the largest offset. The
// window's buffer is kept from run to run, and the growth itself is left
// out of the coverage the fuzzer steers by: it would otherwise cost more
// than the round trip and reward inputs that only vary the recipe.
TARNEL_NO_COVERAGE void grow_window(lz4::ByteSpan recipe, std::size_t target, lz4::Bytes& out) {
  out.resize_for_overwrite(target + 512);
  std::uint8_t* const start = out.data();
  std::uint8_t* op = start;
  std::size_t at = 0;
  auto next = [&] { return recipe[at++ % recipe.size()]; };
  while (static_cast<std::size_t>(op - start) < target) {
    const std::uint8_t command = next();
    if (command < 0x80) {
      for (int i = 0; i <= command; ++i) {
        const auto pass = static_cast<std::uint8_t>(at / recipe.size());
        *op++ = next() ^ pass;
      }
      continue;
    }
    const std::size_t low = next();
    const std::size_t high = next();
    const auto written = static_cast<std::size_t>(op - start);
    if (written == 0) {
      // Nothing to copy yet; a byte keeps the growth going.
      *op++ = static_cast<std::uint8_t>(low);
      continue;
    }
    std::size_t distance = (low | high << 8 | std::size_t{command & 1u} << 16) + 1;
    if (distance > written) distance = distance % written + 1;
    // Pieces of at most `distance` bytes, as an overlapping match repeats.
    std::size_t length = 4 + ((command >> 1) & 0x3Fu) * 8;
    while (length > 0) {
      const std::size_t piece = std::min(length, distance);
      std::memcpy(op, op - distance, piece);
      op += piece;
      length -= piece;
    }
  }
  out.resize(static_cast<std::size_t>(op - start));
}

// The first byte picks the window's size (from 60 KiB, which keeps the
// narrow cells, to 124 KiB: larger buffers would each be mapped afresh) and
// the second the share of it that goes to the dictionary (possibly more
// than the 64 KiB used).
void round_trip_large_window(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  static lz4::Bytes window;
  grow_window(lz4::ByteSpan(data + 2, size - 2), 61440 + std::size_t{data[0]} * 256, window);
  const std::size_t dict_len = data[1] & 1 ? window.size() * (data[1] >> 1) / 128 : 0;
  const lz4::ByteSpan dictionary(window.data(), dict_len);
  const lz4::ByteSpan input(window.data() + dict_len, window.size() - dict_len);
  const lz4::Bytes block = lz4::compress_block_with_dict(input, dictionary);
  // Both decoder paths: a large window is where the fast one runs longest.
  for (const auto path : {dewrap::DecodePath::Fast, dewrap::DecodePath::Careful}) {
    dewrap::force_decode_path(path);
    auto back = lz4::decompress_block_with_dict_limit(block, input.size(), dictionary, input.size());
    if (!back || !std::equal(back->begin(), back->end(), input.begin(), input.end())) std::abort();
  }
  dewrap::reset_decode_path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  round_trip_large_window(data, size);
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
