#include <cpuid.h>

#include <atomic>

#include "cas/blake3_impl.h"
#include "cas/blake3_kernels.h"

namespace tarnel::cas::blake3 {
namespace {

constexpr int kUnknown = -1;

// Written once; racing first callers compute and store the same value.
std::atomic<int> g_best{kUnknown};
std::atomic<int> g_forced{kUnknown};

// Extended register state the operating system saves on a switch (XCR0).
std::uint64_t os_saved_state() {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  asm volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (std::uint64_t{edx} << 32) | eax;
}

Kernel detect_kernel() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return Kernel::Portable;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  if (!sse41) return Kernel::Portable;
  // AVX2 needs the processor feature and an OS that saves the YMM registers.
  constexpr std::uint64_t kXmmYmmState = 0x6;
  if (!osxsave || !avx || (os_saved_state() & kXmmYmmState) != kXmmYmmState) return Kernel::Sse41;
  if (__get_cpuid_max(0, nullptr) < 7) return Kernel::Sse41;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  if ((ebx & bit_AVX2) == 0) return Kernel::Sse41;
  // AVX-512 also needs the OS to save the mask and upper ZMM registers.
  constexpr std::uint64_t kZmmState = 0xE6;
  if ((ebx & bit_AVX512F) == 0 || (os_saved_state() & kZmmState) != kZmmState) return Kernel::Avx2;
  return Kernel::Avx512;
}

}  // namespace

Kernel best_kernel() {
  int best = g_best.load(std::memory_order_relaxed);
  if (best == kUnknown) {
    best = static_cast<int>(detect_kernel());
    g_best.store(best, std::memory_order_relaxed);
  }
  return static_cast<Kernel>(best);
}

void force_kernel(Kernel kernel) { g_forced.store(static_cast<int>(kernel)); }
void reset_kernel() { g_forced.store(kUnknown); }

Kernel active_kernel() {
  int forced = g_forced.load(std::memory_order_relaxed);
  Kernel best = best_kernel();
  if (forced == kUnknown || forced > static_cast<int>(best)) return best;
  return static_cast<Kernel>(forced);
}

namespace detail {

void hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
               const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
               std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
               std::uint8_t* out) {
  const Kernel kernel = active_kernel();
  if (kernel >= Kernel::Avx512) {
    while (num_inputs >= 16) {
      hash_many_16(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end,
                   out);
      inputs += 16;
      num_inputs -= 16;
      out += 16 * 32;
      if (increment_counter) counter += 16;
    }
  }
  if (kernel >= Kernel::Avx2) {
    while (num_inputs >= 8) {
      hash_many_8(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end,
                  out);
      inputs += 8;
      num_inputs -= 8;
      out += 8 * 32;
      if (increment_counter) counter += 8;
    }
  }
  if (kernel >= Kernel::Sse41) {
    while (num_inputs >= 4) {
      hash_many_4(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end,
                  out);
      inputs += 4;
      num_inputs -= 4;
      out += 4 * 32;
      if (increment_counter) counter += 4;
    }
  }
  hash_many_portable(inputs, num_inputs, blocks, key, counter, increment_counter, flags,
                     flags_start, flags_end, out);
}

}  // namespace detail
}  // namespace tarnel::cas::blake3
