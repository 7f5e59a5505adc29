// Chunking throughput beside BLAKE3 hashing of the same bytes: every stored
// byte goes through both, and cutting must not be the slower step.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "cas/blake3.h"
#include "cas/blake3_kernels.h"
#include "cas/cdc.h"
#include "platform/bytes.h"

namespace {

using namespace tarnel::cas;

// 67,108,864 bytes. The length must stay a multiple of 8, because the loop that fills the buffer
// writes eight bytes a step without checking the end.
constexpr std::size_t kInputLen = 64u << 20;

// Built on the first call and then shared, so both benchmarks read the same bytes. The fixed seed
// makes them the same in each run of the program too.
const tarnel::platform::Bytes& input() {
  static const tarnel::platform::Bytes bytes = [] {
    tarnel::platform::Bytes out(kInputLen);
    std::uint64_t x = 0x243F6A8885A308D3ull;
    for (std::size_t i = 0; i < out.size(); i += 8) {
      // One xorshift step for each 8-byte word, also where the word is not used. The seed must not
      // be zero, since zero would stay zero.
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      // Mostly noise with some structure, like packed game data.
      std::uint64_t v = (i / 4096) % 4 == 0 ? (i & 0xffff) : x;
      // Low byte first, whatever the machine's byte order. At i = 16392, i / 4096 is 4, so the
      // word is the offset 0x4008, stored as 08 40 and six zeros.
      for (std::size_t b = 0; b < 8; ++b) out[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    return out;
  }();
  return bytes;
}

// Walks the buffer by handing the cutter what is left and advancing by the length it returns,
// until it returns nothing. The count depends on every cut, which gives the caller a result to
// keep alive.
std::size_t cut_all(const tarnel::platform::Bytes& data, cdc::ScorerKernel kernel) {
  cdc::Cutter cutter(cdc::scorer_for(kernel));
  std::size_t start = 0, chunks = 0;
  while (auto n = cutter.cut(std::span(data).subspan(start), true)) {
    start += *n;
    ++chunks;
  }
  return chunks;
}

void BM_Chunking(benchmark::State& state) {
  auto kernel = static_cast<cdc::ScorerKernel>(state.range(0));
  // A skipped run reaches the reporter as an error, so the AVX2 rate stays 0 there.
  if (kernel == cdc::ScorerKernel::Avx2 && cdc::best_scorer() != cdc::ScorerKernel::Avx2) {
    state.SkipWithError("no AVX2");
    return;
  }
  // Fetched before the timed loop, so that making the buffer is not counted.
  const auto& data = input();
  for (auto _ : state) benchmark::DoNotOptimize(cut_all(data, kernel));
  // This gives the run its bytes_per_second counter, which RatioReporter reads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.SetLabel(kernel == cdc::ScorerKernel::Avx2 ? "avx2" : "portable");
}
// UseRealTime adds "/real_time" to the run's name. RatioReporter looks for the full name, so a
// change to the arguments or the timing here needs one there.
BENCHMARK(BM_Chunking)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Hashing with the portable kernel (the pair of the portable scorer on a
// processor without AVX2) and with the widest one.
void BM_Blake3Hash(benchmark::State& state) {
  bool portable = state.range(0) == 0;
  if (portable) blake3::force_kernel(blake3::Kernel::Portable);
  const auto& data = input();
  for (auto _ : state) benchmark::DoNotOptimize(blake3::hash(data));
  // The forced kernel outlasts the loop, so it is undone here, before the run that should use the
  // widest one.
  blake3::reset_kernel();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.SetLabel(portable ? "portable" : "best");
}
BENCHMARK(BM_Blake3Hash)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints chunking / hashing throughput for each scorer after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the usual rows, then keeps the four rates that Finalize needs, picked by exact name.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      double rate = run.counters.count("bytes_per_second") ? double(run.counters.at("bytes_per_second")) : 0;
      std::string name = run.benchmark_name();
      if (name == "BM_Blake3Hash/0/real_time") portable_hash_rate_ = rate;
      if (name == "BM_Blake3Hash/1/real_time") hash_rate_ = rate;
      if (name == "BM_Chunking/0/real_time") portable_rate_ = rate;
      if (name == "BM_Chunking/1/real_time") avx2_rate_ = rate;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Both hashing rates are divisors below. If a filter left either run out, its rate is still 0
    // and the table is not printed.
    if (hash_rate_ <= 0 || portable_hash_rate_ <= 0) return;
    std::printf("chunking/hashing throughput:\n");
    // Above 1 means that cutting is faster: 3,000 MB/s of chunking over 1,500 MB/s of hashing
    // prints 2.00.
    std::printf("  portable scorer / portable BLAKE3 (%.0f MB/s): %.2f\n", portable_hash_rate_ / 1e6,
                portable_rate_ / portable_hash_rate_);
    std::printf("  portable scorer / widest BLAKE3 (%.0f MB/s):   %.2f\n", hash_rate_ / 1e6,
                portable_rate_ / hash_rate_);
    std::printf("  avx2 scorer / widest BLAKE3:                   %.2f\n", avx2_rate_ / hash_rate_);
  }

 private:
  // Bytes per second, with 0 for a run that did not happen or failed.
  double hash_rate_ = 0, portable_hash_rate_ = 0, portable_rate_ = 0, avx2_rate_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
