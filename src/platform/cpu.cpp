#include "platform/cpu.h"

#include <cpuid.h>
#include <sched.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace tarnel::platform {
namespace {

// Extended register state the operating system saves on a switch (XCR0).
std::uint64_t os_saved_state() {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  asm volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (std::uint64_t{edx} << 32) | eax;
}

// The feature words of leaf 7, where the processor has that leaf.
struct Leaf7 {
  unsigned ebx = 0;
  unsigned ecx = 0;
};

std::optional<Leaf7> leaf7() {
  if (__get_cpuid_max(0, nullptr) < 7) return std::nullopt;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return Leaf7{ebx, ecx};
}

SimdLevel detect() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return SimdLevel::Portable;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  if (!sse41) return SimdLevel::Portable;
  // AVX2 needs the processor feature and an OS that saves the YMM registers.
  constexpr std::uint64_t kXmmYmmState = 0x6;
  if (!osxsave || !avx || (os_saved_state() & kXmmYmmState) != kXmmYmmState) return SimdLevel::Sse41;
  const auto features = leaf7();
  if (!features || (features->ebx & bit_AVX2) == 0) return SimdLevel::Sse41;
  // AVX-512 also needs the OS to save the mask and upper ZMM registers.
  constexpr std::uint64_t kZmmState = 0xE6;
  if ((features->ebx & bit_AVX512F) == 0 || (os_saved_state() & kZmmState) != kZmmState) return SimdLevel::Avx2;
  return SimdLevel::Avx512;
}

bool detect_pclmul() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
}

// Leaf 7 for the AVX-512 extensions, which count only where AVX-512 itself
// does, that is where the operating system also saves the 512-bit state.
std::optional<Leaf7> avx512_leaf7() {
  if (simd_level() < SimdLevel::Avx512) return std::nullopt;
  return leaf7();
}

// The BMI2 kernels are built with BMI1 as well.
bool detect_bmi2() {
  const auto features = leaf7();
  return features && (features->ebx & bit_BMI2) != 0 && (features->ebx & bit_BMI) != 0;
}

bool detect_vpclmul() {
  const auto features = avx512_leaf7();
  return features && (features->ecx & bit_VPCLMULQDQ) != 0;
}

bool detect_vpclmul256() {
  if (simd_level() < SimdLevel::Avx2 || !detect_pclmul()) return false;
  const auto features = leaf7();
  return features && (features->ecx & bit_VPCLMULQDQ) != 0;
}

bool detect_avx512_vnni() {
  const auto features = avx512_leaf7();
  return features && (features->ebx & bit_AVX512BW) != 0 && (features->ecx & bit_AVX512VNNI) != 0;
}

bool detect_avx512bw() {
  const auto features = avx512_leaf7();
  return features && (features->ebx & bit_AVX512BW) != 0;
}

bool detect_avx512vl() {
  const auto features = avx512_leaf7();
  return features && (features->ebx & bit_AVX512VL) != 0;
}

}  // namespace

bool has_avx512bw() {
  static const bool present = detect_avx512bw();
  return present;
}

bool has_avx512vl() {
  static const bool present = detect_avx512vl();
  return present;
}

bool has_avx512_vnni() {
  static const bool present = detect_avx512_vnni();
  return present;
}

bool has_vpclmul() {
  static const bool present = detect_vpclmul();
  return present;
}

bool has_vpclmul256() {
  static const bool present = detect_vpclmul256();
  return present;
}

bool has_pclmul() {
  static const bool present = detect_pclmul();
  return present;
}

bool has_bmi2() {
  static const bool present = detect_bmi2();
  return present;
}

SimdLevel simd_level() {
  // A function-local static is initialised once, even with racing callers.
  static const SimdLevel level = detect();
  return level;
}

unsigned usable_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace tarnel::platform
