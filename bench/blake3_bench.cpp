// BLAKE3 throughput of each kernel on one thread, beside memcpy of the same
// bytes and the b3sum tool (one thread) over a file large enough that its
// start-up cost disappears.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_data.h"
#include "cas/blake3.h"
#include "cas/blake3_kernels.h"

namespace {

using tarnel::cas::blake3::Kernel;
namespace blake3 = tarnel::cas::blake3;

constexpr std::size_t kSizes[] = {1024, 64 * 1024, 16 * 1024 * 1024};
constexpr std::size_t kB3sumFileSize = 256u * 1024 * 1024;

const char* kernel_name(Kernel kernel) {
  switch (kernel) {
    case Kernel::Portable: return "portable";
    case Kernel::Sse41: return "sse41";
    case Kernel::Avx2: return "avx2";
    case Kernel::Avx512: return "avx512";
  }
  return "?";
}

void BM_Blake3(benchmark::State& state, Kernel kernel) {
  auto input = tarnel::bench::random_bytes(static_cast<std::size_t>(state.range(0)));
  blake3::force_kernel(kernel);
  for (auto _ : state) {
    auto digest = blake3::hash(input);
    benchmark::DoNotOptimize(digest);
  }
  blake3::reset_kernel();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
  auto input = tarnel::bench::random_bytes(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> out(input.size());
  for (auto _ : state) {
    std::memcpy(out.data(), input.data(), input.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

double seconds_of(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// b3sum --num-threads 1 over a 256 MiB file, best of three, minus the time the
// tool takes on an empty file. Negative when b3sum is not there.
double b3sum_mb_per_s() {
  auto dir = std::filesystem::temp_directory_path();
  auto big = dir / ("tarnel-b3bench-" + std::to_string(::getpid()));
  auto empty = dir / ("tarnel-b3bench-empty-" + std::to_string(::getpid()));
  {
    auto bytes = tarnel::bench::random_bytes(kB3sumFileSize);
    std::ofstream(big, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(empty, std::ios::binary).flush();
  }
  auto run = [](const std::filesystem::path& file) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      double s = seconds_of("b3sum --num-threads 1 '" + file.string() + "' >/dev/null");
      if (s < 0) return -1.0;
      best = std::min(best, s);
    }
    return best;
  };
  double startup = run(empty);
  double total = run(big);
  std::filesystem::remove(big);
  std::filesystem::remove(empty);
  if (startup < 0 || total < 0) return -1;
  return static_cast<double>(kB3sumFileSize) / (total - startup) / 1e6;
}

// Keeps each run's throughput by name so the summary can put them side by side.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) mb_per_s[run.benchmark_name()] = it->second.value / 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> mb_per_s;
};

}  // namespace

int main(int argc, char** argv) {
  const Kernel kernels[] = {Kernel::Portable, Kernel::Sse41, Kernel::Avx2, Kernel::Avx512};
  std::vector<Kernel> available;
  for (Kernel kernel : kernels) {
    if (kernel > blake3::best_kernel()) continue;
    available.push_back(kernel);
    for (std::size_t size : kSizes) {
      benchmark::RegisterBenchmark((std::string("BLAKE3/") + kernel_name(kernel)).c_str(), BM_Blake3,
                                   kernel)
          ->Arg(static_cast<std::int64_t>(size));
    }
  }
  for (std::size_t size : kSizes) {
    benchmark::RegisterBenchmark("memcpy", BM_Memcpy)->Arg(static_cast<std::int64_t>(size));
  }
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  double b3sum = b3sum_mb_per_s();
  std::printf("\nMB/s, one thread (b3sum: --num-threads 1 over a 256 MiB file)\n");
  std::printf("%10s", "size");
  for (Kernel kernel : available) std::printf("%10s", kernel_name(kernel));
  std::printf("%10s%10s%14s\n", "memcpy", "b3sum", "best/b3sum");
  for (std::size_t size : kSizes) {
    std::string arg = std::string("/").append(std::to_string(size));
    std::printf("%10zu", size);
    double best = 0;
    for (Kernel kernel : available) {
      double v = reporter.mb_per_s[std::string("BLAKE3/") + kernel_name(kernel) + arg];
      best = std::max(best, v);
      std::printf("%10.0f", v);
    }
    std::printf("%10.0f", reporter.mb_per_s["memcpy" + arg]);
    if (b3sum > 0) {
      std::printf("%10.0f%14.2f\n", b3sum, best / b3sum);
    } else {
      std::printf("%10s%14s\n", "-", "-");
    }
  }
  benchmark::Shutdown();
  return 0;
}
