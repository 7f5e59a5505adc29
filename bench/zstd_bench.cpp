// Zstandard throughput and ratio, ours against libzstd at the level the
// system uses (3), on the same text, binaries and incompressible bytes.

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_data.h"
#include "dewrap/zstd.h"

namespace {

using tarnel::bench::Bytes;
using tarnel::bench::data_sets;
using tarnel::dewrap::ZstdOptions;
namespace zstd = tarnel::dewrap::zstd;

constexpr int kLevel = 3;

const Bytes& data_set(const std::string& name) {
  for (const auto& set : data_sets()) {
    if (set.name == name) return set.bytes;
  }
  std::abort();
}

Bytes their_compress(const Bytes& input) {
  Bytes out(ZSTD_compressBound(input.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), input.data(), input.size(), kLevel));
  return out;
}

Bytes our_compress(const Bytes& input) { return zstd::compress_with_options(input, ZstdOptions{}); }

// A fresh, uninitialised buffer per call: the same allocation work as our
// decoder, which returns new bytes, without the zero fill of a vector.
void their_decompress(const Bytes& frame, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
  const std::size_t n = ZSTD_decompress(out.get(), size, frame.data(), frame.size());
  if (ZSTD_isError(n)) std::abort();
  benchmark::DoNotOptimize(out.get());
}

void our_decompress(const Bytes& frame, std::size_t size) {
  auto result = zstd::decompress_bounded(frame, size);
  if (!result) std::abort();
  benchmark::DoNotOptimize(result->data());
}

template <typename F>
double best_seconds(F&& f) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void print_summary() {
  std::printf("%-8s %9s | %9s %9s | %10s %10s %6s | %10s %10s %6s | %10s\n", "data", "MiB", "ratio us", "ratio lib",
              "dec us", "dec lib", "us/lib", "comp us", "comp lib", "us/lib", "dec us(own)");
  for (const auto& [name, input] : data_sets()) {
    const Bytes ours = our_compress(input);
    const Bytes theirs = their_compress(input);
    const double mib = static_cast<double>(input.size()) / (1 << 20);
    const double dec_ours = mib / best_seconds([&] { our_decompress(theirs, input.size()); });
    const double dec_theirs = mib / best_seconds([&] { their_decompress(theirs, input.size()); });
    const double dec_own = mib / best_seconds([&] { our_decompress(ours, input.size()); });
    const double comp_ours = mib / best_seconds([&] { benchmark::DoNotOptimize(our_compress(input).data()); });
    const double comp_theirs = mib / best_seconds([&] { benchmark::DoNotOptimize(their_compress(input).data()); });
    std::printf("%-8s %9.1f | %9.3f %9.3f | %10.0f %10.0f %6.2f | %10.0f %10.0f %6.2f | %10.0f\n", name.c_str(), mib,
                static_cast<double>(input.size()) / static_cast<double>(ours.size()),
                static_cast<double>(input.size()) / static_cast<double>(theirs.size()), dec_ours, dec_theirs,
                dec_ours / dec_theirs, comp_ours, comp_theirs, comp_ours / comp_theirs, dec_own);
  }
  std::printf("(ratios: input/compressed; throughput in MiB/s of uncompressed data; decoders read libzstd's level-3 "
              "frames, 'dec us(own)' reads our own frames)\n\n");
}

void BM_DecodeOurs(benchmark::State& state, const char* name) {
  const Bytes& input = data_set(name);
  const Bytes frame = their_compress(input);
  for (auto _ : state) our_decompress(frame, input.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_DecodeLibzstd(benchmark::State& state, const char* name) {
  const Bytes& input = data_set(name);
  const Bytes frame = their_compress(input);
  for (auto _ : state) their_decompress(frame, input.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_CompressOurs(benchmark::State& state, const char* name) {
  const Bytes& input = data_set(name);
  std::size_t size = 0;
  for (auto _ : state) size = our_compress(input).size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["ratio"] = static_cast<double>(input.size()) / static_cast<double>(size);
}

void BM_CompressLibzstd(benchmark::State& state, const char* name) {
  const Bytes& input = data_set(name);
  std::size_t size = 0;
  for (auto _ : state) size = their_compress(input).size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["ratio"] = static_cast<double>(input.size()) / static_cast<double>(size);
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : {"text", "binary", "random", "mixed"}) {
    benchmark::RegisterBenchmark((std::string("Decode/ours/") + name).c_str(), BM_DecodeOurs, name);
    benchmark::RegisterBenchmark((std::string("Decode/libzstd/") + name).c_str(), BM_DecodeLibzstd, name);
    benchmark::RegisterBenchmark((std::string("Compress/ours/") + name).c_str(), BM_CompressOurs, name);
    benchmark::RegisterBenchmark((std::string("Compress/libzstd/") + name).c_str(), BM_CompressLibzstd, name);
  }
  benchmark::Initialize(&argc, argv);
  print_summary();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
