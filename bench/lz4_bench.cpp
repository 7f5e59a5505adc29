// Our LZ4 blocks against liblz4 (LZ4_compress_default) on the same data:
// decode and encode throughput and compressed size / original size.
//
// Built a second time as lz4_64k_bench against liblz4 compiled from source
// with a 64 KiB hash table, the size our parse is fixed to; the default
// library's table is 16 KiB, which finds fewer matches and so makes fewer,
// cheaper sequences.
#include <lz4.h>

#include <algorithm>
#include <memory>
#include <span>

#include "bench_data.h"
#include "dewrap/lz4.h"

namespace tarnel::bench {
namespace {

namespace lz4 = dewrap::lz4;

#ifndef TARNEL_LZ4_REFERENCE_LABEL
#define TARNEL_LZ4_REFERENCE_LABEL "liblz4"
#endif
const std::string kReference = TARNEL_LZ4_REFERENCE_LABEL;

Bytes liblz4_compress(std::span<const std::uint8_t> input) {
  Bytes out = unfilled_bytes(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
  int n = LZ4_compress_default(reinterpret_cast<const char*>(input.data()), reinterpret_cast<char*>(out.data()),
                               static_cast<int>(input.size()), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A fresh buffer each time, as our decoder returns one.
bool liblz4_decompress(const Bytes& block, std::size_t original) {
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[original]);
  int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.get()),
                              static_cast<int>(block.size()), static_cast<int>(original));
  benchmark::DoNotOptimize(out.get());
  return n == static_cast<int>(original);
}

// Compresses `input` in 16 KiB pieces; returns the total compressed size
// as a buffer of that length, which is all the timing loop looks at.
template <typename Compress>
Bytes in_pieces(const Bytes& input, Compress compress) {
  constexpr std::size_t kPiece = 16384;
  std::size_t total = 0;
  for (std::size_t at = 0; at < input.size(); at += kPiece) {
    total += compress(std::span(input).subspan(at, std::min(kPiece, input.size() - at))).size();
  }
  Bytes sized;
  sized.resize_for_overwrite(total);
  return sized;
}

void register_all() {
  for (const DataSet& set : data_sets()) {
    const Bytes* input = &set.bytes;
    auto theirs_block = std::make_shared<Bytes>(liblz4_compress(*input));
    auto ours_block = std::make_shared<Bytes>(lz4::compress_block_with_dict(*input, {}));
    for (auto [label, block] : {std::pair{"decode", theirs_block}, std::pair{"decode_own", ours_block}}) {
      register_decode(std::string(label) + "/ours/" + set.name, input->size(), block->size(), "decode failed", [=] {
        auto out = lz4::decompress_block_with_dict_limit(*block, input->size(), {}, input->size());
        benchmark::DoNotOptimize(out);
        return out.has_value();
      });
      register_decode(std::string(label) + "/" + kReference + "/" + set.name, input->size(), block->size(),
                      "LZ4_decompress_safe failed", [=] { return liblz4_decompress(*block, input->size()); });
    }
    register_encode("encode/ours/" + set.name, input->size(),
                    [=] { return lz4::compress_block_with_dict(*input, {}); });
    register_encode("encode/" + kReference + "/" + set.name, input->size(), [=] { return liblz4_compress(*input); });
    if (set.name == "text" || set.name == "binary" || set.name == "mixed") {
      // Store chunks and Roblox chunks: many small blocks, each with a fresh table.
      auto ours = [](std::span<const std::uint8_t> piece) {
        return lz4::compress_block_with_dict(piece, {});
      };
      register_encode("encode16k/ours/" + set.name, input->size(),
                      [=] { return in_pieces(*input, ours); });
      register_encode("encode16k/" + kReference + "/" + set.name, input->size(),
                      [=] { return in_pieces(*input, liblz4_compress); });
    }
  }
}

}  // namespace
}  // namespace tarnel::bench

int main(int argc, char** argv) {
  tarnel::bench::register_all();
  return tarnel::bench::run_with_ratios(argc, argv);
}
