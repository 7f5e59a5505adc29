// BLAKE3 throughput of each of our kernels on one thread, beside the
// reference C library limited to the same instruction-set width, and memcpy
// of the same bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_data.h"
#include "cas/blake3.h"
#include "cas/blake3_kernels.h"
#ifdef TARNEL_HAVE_BLAKE3_REFERENCE
#include "blake3_reference.h"
#endif

namespace tarnel::bench {
namespace {

using cas::blake3::Kernel;
namespace blake3 = cas::blake3;

// A BLAKE3 chunk is 1024 bytes, so the first size hashes a single chunk with no tree above it,
// while 16 MiB makes 16384 chunks. Sizes should be whole KiB or MiB, since size_name drops any
// remainder and two sizes could then share a name.
constexpr std::size_t kSizes[] = {1024, 4 * 1024, 8 * 1024, 64 * 1024, 16 * 1024 * 1024};

using ReferenceHash = void (*)(const void*, std::size_t, std::uint8_t*);

// Pairs one of our kernels with the reference function it is measured against; a null `reference`
// leaves that kernel with an "ours" row alone.
struct Width {
  Kernel kernel;
  const char* name;
  ReferenceHash reference;
};

#ifdef TARNEL_HAVE_BLAKE3_REFERENCE
// Avx512 and Avx512Vl are both set against the same AVX-512 reference function.
constexpr Width kWidths[] = {{Kernel::Portable, "portable", tarnel_blake3_ref_portable},
                             {Kernel::Sse41, "sse41", tarnel_blake3_ref_sse41},
                             {Kernel::Avx2, "avx2", tarnel_blake3_ref_avx2},
                             {Kernel::Avx512, "avx512", tarnel_blake3_ref_avx512},
                             {Kernel::Avx512Vl, "avx512vl", tarnel_blake3_ref_avx512}};
#else
constexpr Width kWidths[] = {{Kernel::Portable, "portable", nullptr},
                             {Kernel::Sse41, "sse41", nullptr},
                             {Kernel::Avx2, "avx2", nullptr},
                             {Kernel::Avx512, "avx512", nullptr},
                             {Kernel::Avx512Vl, "avx512vl", nullptr}};
#endif

// 64 * 1024 gives "64k" and 16 * 1024 * 1024 gives "16m".
std::string size_name(std::size_t size) {
  return size >= (1u << 20) ? std::to_string(size >> 20) + "m" : std::to_string(size >> 10) + "k";
}

// Names such as "blake3_avx2/ours/64k" have the three parts by which RatioReporter matches an
// "ours" run to its "ref" run. "memcpy/64k" has two, so it gets an ordinary row but no ratio.
void register_all() {
  for (const Width& width : kWidths) {
    // Relies on the order of the Kernel enumerators: whatever compares above the best kernel is
    // left out, its reference too.
    if (width.kernel > blake3::best_kernel()) continue;
    for (std::size_t size : kSizes) {
      // The benchmarks run after this function has returned, so the lambdas share ownership of the
      // input; ours and the reference hash the same bytes.
      auto input = std::make_shared<const Bytes>(random_bytes(size));
      const std::string suffix = "/" + size_name(size);
      benchmark::RegisterBenchmark((std::string("blake3_") + width.name + "/ours" + suffix).c_str(),
                                   [=](benchmark::State& state) {
                                     blake3::force_kernel(width.kernel);
                                     for (auto _ : state) benchmark::DoNotOptimize(blake3::hash(*input));
                                     // The forced kernel outlasts this benchmark unless it is
                                     // reset here.
                                     blake3::reset_kernel();
                                     // Gives the bytes_per_second counter from which RatioReporter
                                     // works out its ratios.
                                     state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
                                   });
      if (!width.reference) continue;
      benchmark::RegisterBenchmark((std::string("blake3_") + width.name + "/ref" + suffix).c_str(),
                                   [=](benchmark::State& state) {
                                     std::uint8_t digest[32];
                                     for (auto _ : state) {
                                       width.reference(input->data(), size, digest);
                                       benchmark::DoNotOptimize(digest);
                                     }
                                     state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
                                   });
    }
  }
  for (std::size_t size : kSizes) {
    benchmark::RegisterBenchmark(("memcpy/" + size_name(size)).c_str(), [=](benchmark::State& state) {
      const Bytes input = random_bytes(size);
      Bytes out(size);
      for (auto _ : state) {
        std::memcpy(out.data(), input.data(), size);
        benchmark::ClobberMemory();
      }
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    });
  }
}

}  // namespace
}  // namespace tarnel::bench

int main(int argc, char** argv) {
#ifndef TARNEL_HAVE_BLAKE3_REFERENCE
  // Without this line the missing reference rows look like a quiet success.
  std::fprintf(stderr, "blake3_bench: no reference library at %s; timing our kernels alone\n",
               TARNEL_BLAKE3_REFERENCE_DIR);
#endif
  // Registration has to come first, as run_with_ratios runs what is registered by then.
  tarnel::bench::register_all();
  return tarnel::bench::run_with_ratios(argc, argv);
}
