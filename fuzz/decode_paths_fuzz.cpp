// Differential: every decoder on its fast path and on its careful path, on
// the same bytes and limit, gives the same output and the same error. The
// first byte picks the decoder and the second the limit, so limit failures
// land in every part of a stream.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

#include "dewrap/checksum_kernels.h"
#include "dewrap/decode_path.h"
#include "dewrap/deflate.h"
#include "dewrap/inflate_kernel.h"
#include "dewrap/lz4.h"
#include "dewrap/zstd.h"
#include "dewrap/zstd_sequences.h"
#include "platform/bytes.h"

namespace {

using namespace tarnel::dewrap;
using Bytes = tarnel::platform::Bytes;
using ByteSpan = std::span<const std::uint8_t>;

template <typename T>
bool same(const DewrapResult<T>& a, const DewrapResult<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? *a == *b : a.error() == b.error();
}

// `decode` maps a result to something comparable; both paths must agree.
// The fast path runs twice, with the widest kernels and with the portable
// ones.
template <typename Decode>
void check_paths(Decode decode) {
  force_decode_path(DecodePath::Careful);
  const auto careful = decode();
  force_decode_path(DecodePath::Fast);
  const auto fast = decode();
  zstd::force_sequence_kernel(zstd::SequenceKernel::Portable);
  deflate::force_inflate_kernel(deflate::InflateKernel::Portable);
  force_checksum_kernel(ChecksumKernel::Portable);
  const auto portable = decode();
  zstd::reset_sequence_kernel();
  deflate::reset_inflate_kernel();
  reset_decode_path();
  if (!same(fast, careful) || !same(portable, careful)) std::abort();
}

// Output and consumed bytes of a raw stream, as one comparable value.
DewrapResult<Bytes> raw(ByteSpan input, ByteSpan dictionary, std::size_t limit) {
  auto r = deflate::decompress_deflate_stream(input, dictionary, limit);
  if (!r) return std::unexpected(r.error());
  Bytes out = std::move(r->output);
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(r->consumed >> shift));
  return out;
}

DewrapResult<Bytes> zlib_into(ByteSpan input, std::size_t limit) {
  Bytes out(limit);
  auto n = deflate::decompress_zlib_into(input, std::nullopt, out);
  if (!n) return std::unexpected(n.error());
  out.resize(*n);
  return out;
}

using GzipResult = std::pair<Bytes, std::vector<deflate::GzipMemberSpan>>;

DewrapResult<GzipResult> gzip(ByteSpan input, std::size_t limit) {
  auto r = deflate::decompress_gzip_detailed(input, limit);
  if (!r) return std::unexpected(r.error());
  return GzipResult{std::move(r->output), std::move(r->members)};
}

using ZstdResult = std::pair<Bytes, std::vector<ZstdFrameSpan>>;

DewrapResult<ZstdResult> zstd_frames(ByteSpan input, const ZstdDictionary* dictionary, std::size_t limit) {
  auto r = zstd::decompress_detailed(input, dictionary, limit);
  if (!r) return std::unexpected(r.error());
  return ZstdResult{std::move(r->output), std::move(r->frames)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Limits from a few bytes to 1 MiB.
  const std::size_t limit = data[1] < 128 ? data[1] : std::size_t{1} << (data[1] % 21);
  const ByteSpan input(data + 2, size - 2);
  static const std::uint8_t kDictionary[] = "the scene player mesh texture level light door";
  switch (data[0] % 8) {
    case 0: check_paths([&] { return raw(input, {}, limit); }); break;
    case 1: check_paths([&] { return raw(input, ByteSpan(kDictionary), limit); }); break;
    case 2: check_paths([&] { return deflate::decompress_zlib_with_dict(input, std::nullopt, limit); }); break;
    case 3: {
      check_paths([&] { return zlib_into(input, limit); });
      // A caller's buffer and a growing vector agree too.
      const auto into = zlib_into(input, limit);
      if (!same(into, deflate::decompress_zlib_with_dict(input, std::nullopt, limit))) std::abort();
      break;
    }
    case 4: check_paths([&] { return gzip(input, limit); }); break;
    case 5: {
      // Frames that name a dictionary reach into its content; the others
      // decode as they would with none.
      static const ZstdDictionary kZstdDictionary = [] {
        ZstdDictionary dictionary;
        dictionary.content = Bytes(std::begin(kDictionary), std::end(kDictionary));
        return dictionary;
      }();
      check_paths([&] { return zstd_frames(input, nullptr, limit); });
      check_paths([&] { return zstd_frames(input, &kZstdDictionary, limit); });
      break;
    }
    case 6: check_paths([&] { return lz4::decompress_block_with_dict_limit(input, std::nullopt, {}, limit); }); break;
    default:
      check_paths([&] { return lz4::decompress_block_with_dict_limit(input, limit, ByteSpan(kDictionary), limit); });
  }
  return 0;
}
