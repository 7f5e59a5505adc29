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

void set_counters(benchmark::State& state, std::size_t original, std::size_t compressed) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(original);
}

void register_all() {
  for (const DataSet& set : data_sets()) {
    const Bytes* input = &set.bytes;
    // Both inflaters read the same stream (zlib's level 6), and each also its own encoder's.
    auto theirs_stream = std::make_shared<Bytes>(zlib_compress(*input, 6));
    auto ours_stream = std::make_shared<Bytes>(deflate::compress_zlib_with_dict(*input, std::nullopt, 6));
    benchmark::RegisterBenchmark(("inflate/ours/" + set.name).c_str(), [=](benchmark::State& state) {
      for (auto _ : state) {
        auto out = deflate::decompress_zlib_with_dict(*theirs_stream, std::nullopt, input->size());
        if (!out || out->size() != input->size()) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out);
      }
      set_counters(state, input->size(), theirs_stream->size());
    });
    benchmark::RegisterBenchmark(("inflate/theirs/" + set.name).c_str(), [=](benchmark::State& state) {
      for (auto _ : state) {
        // A fresh buffer each time, as our decoders return one.
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[input->size()]);
        uLongf size = static_cast<uLongf>(input->size());
        if (uncompress(out.get(), &size, theirs_stream->data(), static_cast<uLong>(theirs_stream->size())) != Z_OK) {
          state.SkipWithError("uncompress failed");
        }
        benchmark::DoNotOptimize(out.get());
      }
      set_counters(state, input->size(), theirs_stream->size());
    });
    benchmark::RegisterBenchmark(("inflate_own/ours/" + set.name).c_str(), [=](benchmark::State& state) {
      for (auto _ : state) {
        auto out = deflate::decompress_zlib_with_dict(*ours_stream, std::nullopt, input->size());
        if (!out || out->size() != input->size()) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out);
      }
      set_counters(state, input->size(), ours_stream->size());
    });
    benchmark::RegisterBenchmark(("inflate_own/theirs/" + set.name).c_str(), [=](benchmark::State& state) {
      for (auto _ : state) {
        // A fresh buffer each time, as our decoders return one.
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[input->size()]);
        uLongf size = static_cast<uLongf>(input->size());
        if (uncompress(out.get(), &size, ours_stream->data(), static_cast<uLong>(ours_stream->size())) != Z_OK) {
          state.SkipWithError("uncompress failed");
        }
        benchmark::DoNotOptimize(out.get());
      }
      set_counters(state, input->size(), ours_stream->size());
    });
    for (int level : {1, 6, 9}) {
      const std::string l = std::to_string(level);
      benchmark::RegisterBenchmark(("deflate" + l + "/ours/" + set.name).c_str(), [=](benchmark::State& state) {
        std::size_t size = 0;
        for (auto _ : state) {
          auto out = deflate::compress_zlib_with_dict(*input, std::nullopt, static_cast<std::uint8_t>(level));
          size = out.size();
          benchmark::DoNotOptimize(out);
        }
        set_counters(state, input->size(), size);
      });
      benchmark::RegisterBenchmark(("deflate" + l + "/theirs/" + set.name).c_str(), [=](benchmark::State& state) {
        std::size_t size = 0;
        for (auto _ : state) {
          auto out = zlib_compress(*input, level);
          size = out.size();
          benchmark::DoNotOptimize(out);
        }
        set_counters(state, input->size(), size);
      });
    }
  }
}

}  // namespace
}  // namespace tarnel::bench

int main(int argc, char** argv) {
  tarnel::bench::register_all();
  return tarnel::bench::run_with_ratios(argc, argv);
}
