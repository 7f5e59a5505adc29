// Our DEFLATE against zlib on the same data: inflate and deflate throughput
// (uncompressed bytes per second) and compressed size / original size.
#include <zlib.h>

#include <memory>

#include "bench_data.h"
#include "dewrap/deflate.h"

namespace tarnel::bench {
namespace {

namespace deflate = dewrap::deflate;

Bytes zlib_compress(const Bytes& input, int level) {
  uLongf size = compressBound(static_cast<uLong>(input.size()));
  Bytes out(size);
  compress2(out.data(), &size, input.data(), static_cast<uLong>(input.size()), level);
  out.resize(size);
  return out;
}

// A fresh buffer each time, as our decoders return one.
bool zlib_uncompress(const Bytes& stream, std::size_t original) {
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[original]);
  uLongf size = static_cast<uLongf>(original);
  const bool ok = uncompress(out.get(), &size, stream.data(), static_cast<uLong>(stream.size())) == Z_OK;
  benchmark::DoNotOptimize(out.get());
  return ok;
}

void register_all() {
  for (const DataSet& set : data_sets()) {
    const Bytes* input = &set.bytes;
    // Both inflaters read the same stream (zlib's level 6), and each also its own encoder's.
    auto theirs_stream = std::make_shared<Bytes>(zlib_compress(*input, 6));
    auto ours_stream = std::make_shared<Bytes>(deflate::compress_zlib_with_dict(*input, std::nullopt, 6));
    for (auto [label, stream] : {std::pair{"inflate", theirs_stream}, std::pair{"inflate_own", ours_stream}}) {
      register_decode(std::string(label) + "/ours/" + set.name, input->size(), stream->size(), "inflate failed", [=] {
        auto out = deflate::decompress_zlib_with_dict(*stream, std::nullopt, input->size());
        benchmark::DoNotOptimize(out);
        return out && out->size() == input->size();
      });
      register_decode(std::string(label) + "/theirs/" + set.name, input->size(), stream->size(), "uncompress failed",
                      [=] { return zlib_uncompress(*stream, input->size()); });
    }
    for (int level : {1, 6, 9}) {
      const std::string l = std::to_string(level);
      register_encode("deflate" + l + "/ours/" + set.name, input->size(), [=] {
        return deflate::compress_zlib_with_dict(*input, std::nullopt, static_cast<std::uint8_t>(level));
      });
      register_encode("deflate" + l + "/theirs/" + set.name, input->size(),
                      [=] { return zlib_compress(*input, level); });
    }
  }
}

}  // namespace
}  // namespace tarnel::bench

int main(int argc, char** argv) {
  tarnel::bench::register_all();
  return tarnel::bench::run_with_ratios(argc, argv);
}
