// Packing a 256 MiB file of mixed content into Packframes in memory: cutting,
// naming each chunk, compressing it by the transform and writing the record,
// as the store does for every file it takes in.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "bench_data.h"
#include "cas/cdc.h"
#include "cas/packframe.h"
#include "platform/bytes.h"

namespace {

using namespace tarnel::cas;

constexpr std::size_t kFileLen = 256u << 20;

// A game's mix of content, 256 MiB of it.
const tarnel::platform::Bytes& mixed_file() {
  static const tarnel::platform::Bytes bytes = tarnel::bench::game_mix(kFileLen, 0x9E3779B97F4A7C15ull);
  return bytes;
}

std::size_t pack_file(const tarnel::platform::Bytes& file, std::uint8_t transform,
                      std::vector<packframe::Bytes>& packs) {
  cdc::Cutter cutter;
  packframe::Writer writer;
  std::size_t start = 0;
  while (auto n = cutter.cut(std::span(file).subspan(start), true)) {
    auto chunk = std::span(file).subspan(start, *n);
    start += *n;
    auto added = writer.add(chunk, static_cast<packframe::Transform>(transform));
    if (added && added->status == packframe::Writer::Status::Full) {
      packs.push_back(std::move(writer).finish().bytes);
      writer = packframe::Writer();
      added = writer.add(chunk, static_cast<packframe::Transform>(transform));
    }
    if (!added) return 0;
  }
  packs.push_back(std::move(writer).finish().bytes);
  std::size_t total = 0;
  for (const auto& pack : packs) total += pack.size();
  return total;
}

void BM_PackMixedFile(benchmark::State& state) {
  const auto& file = mixed_file();
  auto transform = static_cast<std::uint8_t>(state.range(0));
  std::size_t packed = 0;
  for (auto _ : state) {
    std::vector<packframe::Bytes> packs;
    packed = pack_file(file, transform, packs);
    if (packed == 0) {
      state.SkipWithError("transform refused");
      return;
    }
    benchmark::DoNotOptimize(packs.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.counters["packed/file"] = static_cast<double>(packed) / static_cast<double>(file.size());
}
BENCHMARK(BM_PackMixedFile)
    ->ArgName("transform")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The floor under any packing into fresh memory on this machine: one copy of
// the file into a new buffer (page faults included).
void BM_CopyIntoFreshMemory(benchmark::State& state) {
  const auto& file = mixed_file();
  for (auto _ : state) {
    tarnel::platform::Bytes copy;
    copy.reserve(file.size());
    copy.insert(copy.end(), file.begin(), file.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_CopyIntoFreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// Fresh pages are costly on some machines (a virtual machine's page faults
// can cost more than the packing itself). With --warm-memory, freed memory
// stays with the process and is reused, which shows the packing work alone.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--warm-memory") {
      mallopt(M_MMAP_MAX, 0);
      mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
      // Touch enough heap for the packs of one run once, before any timing.
      tarnel::platform::Bytes warm_up(kFileLen * 2);
      std::memset(warm_up.data(), 1, warm_up.size());
      std::printf("memory: reused between runs\n");
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
