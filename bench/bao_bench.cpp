// Bao outboards of whole chunks, and cutting and checking slices of them, in
// the chunk-id mode the peers use.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench_data.h"
#include "cas/bao.h"

namespace {

using namespace tarnel::cas;

const blake3::HashMode& chunk_mode() {
  static const blake3::HashMode mode = blake3::HashMode::derive_key("dodxxv.srtrp.tzcua.d6");
  return mode;
}

void BM_Outboard(benchmark::State& state) {
  auto blob = tarnel::bench::random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto ob = bao::outboard(chunk_mode(), blob);
    benchmark::DoNotOptimize(ob.root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Outboard)->Arg(128 << 10)->Arg(1 << 20)->Arg(16 << 20);

// A 64 KiB range from the middle of a 16 MiB chunk.
void BM_ExtractAndVerifySlice(benchmark::State& state) {
  auto blob = tarnel::bench::random_bytes(16 << 20);
  auto ob = bao::outboard(chunk_mode(), blob);
  const std::uint64_t offset = (8 << 20) + 777;
  const std::uint64_t length = 64 << 10;
  for (auto _ : state) {
    auto slice = bao::extract_slice(chunk_mode(), blob, ob.bytes, offset, length);
    auto bytes = bao::verify(chunk_mode(), Hash32(ob.root), slice, offset, length, blob.size());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_ExtractAndVerifySlice);

}  // namespace

BENCHMARK_MAIN();
