// Zstandard throughput and ratio, ours against libzstd at the level the
// system uses (3), on the same data: whole inputs as one frame each, and cut
// into 16 KiB pieces of a frame each, as small files and chunks are stored.

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <span>

#include "bench_data.h"
#include "dewrap/zstd.h"

namespace tarnel::bench {
namespace {

using dewrap::ZstdOptions;
namespace zstd = dewrap::zstd;

constexpr int kLevel = 3;

Bytes libzstd_compress(const Bytes& input) {
  Bytes out = unfilled_bytes(ZSTD_compressBound(input.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), input.data(), input.size(), kLevel));
  return out;
}

// The same with a content checksum, as every frame of ours has: libzstd
// leaves it out by default, and on long matches hashing the input is most
// of the work.
Bytes libzstd_compress_with_checksum(const Bytes& input) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  Bytes out = unfilled_bytes(ZSTD_compressBound(input.size()));
  out.resize(ZSTD_compress2(context.get(), out.data(), out.size(), input.data(), input.size()));
  return out;
}

// libzstd as a caller of many small frames uses it: one context kept from
// frame to frame, so that its tables are allocated once.
Bytes libzstd_compress_reusing(std::span<const std::uint8_t> input, bool checksum) {
  thread_local std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                            ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, checksum ? 1 : 0);
  Bytes out = unfilled_bytes(ZSTD_compressBound(input.size()));
  out.resize(ZSTD_compress2(context.get(), out.data(), out.size(), input.data(), input.size()));
  return out;
}

constexpr std::size_t kPiece = 16384;

// `compress` of every 16 KiB piece of `input` in turn; as many bytes as
// the frames took in all, which is all the ratio counter reads.
template <typename Compress>
Bytes compress_pieces(const Bytes& input, Compress compress) {
  std::size_t total = 0;
  for (std::size_t start = 0; start < input.size(); start += kPiece) {
    const std::size_t n = std::min(kPiece, input.size() - start);
    const auto frame = compress(std::span<const std::uint8_t>(input.data() + start, n));
    benchmark::DoNotOptimize(frame.data());
    total += frame.size();
  }
  return unfilled_bytes(total);
}

// A fresh, uninitialised buffer per call, as our decoder returns new bytes.
bool libzstd_decompress(const Bytes& frame, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
  const std::size_t n = ZSTD_decompress(out.get(), size, frame.data(), frame.size());
  benchmark::DoNotOptimize(out.get());
  return !ZSTD_isError(n) && n == size;
}

void register_all() {
  for (const DataSet& set : data_sets()) {
    const Bytes* input = &set.bytes;
    const std::size_t n = input->size();
    // Both decoders read libzstd's frames, and each also our encoder's.
    auto theirs = std::make_shared<const Bytes>(libzstd_compress(*input));
    auto ours = std::make_shared<const Bytes>(zstd::compress_with_options(*input, ZstdOptions{}));
    for (auto [label, frame] : {std::pair{"decode", theirs}, std::pair{"decode_own", ours}}) {
      register_decode(std::string(label) + "/ours/" + set.name, n, frame->size(), "decode failed", [=] {
        auto out = zstd::decompress_bounded(*frame, n);
        benchmark::DoNotOptimize(out);
        return out && out->size() == n;
      });
      register_decode(std::string(label) + "/libzstd/" + set.name, n, frame->size(), "ZSTD_decompress failed",
                      [=] { return libzstd_decompress(*frame, n); });
    }
    register_encode("compress/ours/" + set.name, n, [=] { return zstd::compress_with_options(*input, ZstdOptions{}); });
    register_encode("compress/libzstd/" + set.name, n, [=] { return libzstd_compress(*input); });
    register_encode("compress/libzstd_xxh/" + set.name, n, [=] { return libzstd_compress_with_checksum(*input); });
    register_encode("compress16k/ours/" + set.name, n, [=] {
      return compress_pieces(
          *input, [](auto piece) { return zstd::compress_with_options(piece, ZstdOptions{}); });
    });
    register_encode("compress16k/libzstd/" + set.name, n, [=] {
      return compress_pieces(*input,
                             [](auto piece) { return libzstd_compress_reusing(piece, false); });
    });
    register_encode("compress16k/libzstd_xxh/" + set.name, n, [=] {
      return compress_pieces(*input,
                             [](auto piece) { return libzstd_compress_reusing(piece, true); });
    });
  }
}

}  // namespace
}  // namespace tarnel::bench

int main(int argc, char** argv) {
  tarnel::bench::register_all();
  return tarnel::bench::run_with_ratios(argc, argv);
}
