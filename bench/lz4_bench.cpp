// Our LZ4 blocks against liblz4 (LZ4_compress_default) on the same data:
// decode and encode throughput and compressed size / original size.
#include <lz4.h>

#include <memory>

#include "bench_data.h"
#include "dewrap/lz4.h"

namespace tarnel::bench {
namespace {

namespace lz4 = dewrap::lz4;

Bytes liblz4_compress(const Bytes& input) {
  Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
  int n = LZ4_compress_default(reinterpret_cast<const char*>(input.data()), reinterpret_cast<char*>(out.data()),
                               static_cast<int>(input.size()), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void set_counters(benchmark::State& state, std::size_t original, std::size_t compressed) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(original);
}

void register_all() {
  for (const DataSet& set : data_sets()) {
    const Bytes* input = &set.bytes;
    auto theirs_block = std::make_shared<Bytes>(liblz4_compress(*input));
    auto ours_block = std::make_shared<Bytes>(lz4::compress_block_with_dict(*input, {}));
    for (auto [label, block] : {std::pair{"decode", theirs_block}, std::pair{"decode_own", ours_block}}) {
      benchmark::RegisterBenchmark((std::string(label) + "/ours/" + set.name).c_str(), [=](benchmark::State& state) {
        for (auto _ : state) {
          auto out = lz4::decompress_block_with_dict_limit(*block, input->size(), {}, input->size());
          if (!out) state.SkipWithError("decode failed");
          benchmark::DoNotOptimize(out);
        }
        set_counters(state, input->size(), block->size());
      });
      benchmark::RegisterBenchmark((std::string(label) + "/theirs/" + set.name).c_str(), [=](benchmark::State& state) {
        for (auto _ : state) {
          // A fresh buffer each time, as our decoder returns one.
          std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[input->size()]);
          int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block->data()), reinterpret_cast<char*>(out.get()),
                                      static_cast<int>(block->size()), static_cast<int>(input->size()));
          if (n != static_cast<int>(input->size())) state.SkipWithError("LZ4_decompress_safe failed");
          benchmark::DoNotOptimize(out.get());
        }
        set_counters(state, input->size(), block->size());
      });
    }
    benchmark::RegisterBenchmark(("encode/ours/" + set.name).c_str(), [=](benchmark::State& state) {
      std::size_t size = 0;
      for (auto _ : state) {
        auto out = lz4::compress_block_with_dict(*input, {});
        size = out.size();
        benchmark::DoNotOptimize(out);
      }
      set_counters(state, input->size(), size);
    });
    benchmark::RegisterBenchmark(("encode/theirs/" + set.name).c_str(), [=](benchmark::State& state) {
      std::size_t size = 0;
      for (auto _ : state) {
        auto out = liblz4_compress(*input);
        size = out.size();
        benchmark::DoNotOptimize(out);
      }
      set_counters(state, input->size(), size);
    });
  }
}

}  // namespace
}  // namespace tarnel::bench

int main(int argc, char** argv) {
  tarnel::bench::register_all();
  return tarnel::bench::run_with_ratios(argc, argv);
}
