#include "platform/cpu.h"

#include <cpuid.h>

namespace tarnel::platform {
namespace {

// Extended register state the operating system saves on a switch (XCR0).
std::uint64_t os_saved_state() {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  asm volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (std::uint64_t{edx} << 32) | eax;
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
  if (__get_cpuid_max(0, nullptr) < 7) return SimdLevel::Sse41;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  if ((ebx & bit_AVX2) == 0) return SimdLevel::Sse41;
  // AVX-512 also needs the OS to save the mask and upper ZMM registers.
  constexpr std::uint64_t kZmmState = 0xE6;
  if ((ebx & bit_AVX512F) == 0 || (os_saved_state() & kZmmState) != kZmmState) return SimdLevel::Avx2;
  return SimdLevel::Avx512;
}

bool detect_pclmul() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
}

bool detect_bmi2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  // The BMI2 kernels are built with BMI1 as well.
  return (ebx & bit_BMI2) != 0 && (ebx & bit_BMI) != 0;
}

bool detect_vpclmul() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (simd_level() < SimdLevel::Avx512 || __get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ecx & bit_VPCLMULQDQ) != 0;
}

bool detect_avx512_vnni() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (simd_level() < SimdLevel::Avx512 || __get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & bit_AVX512BW) != 0 && (ecx & bit_AVX512VNNI) != 0;
}

bool detect_avx512vl() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (simd_level() < SimdLevel::Avx512 || __get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & bit_AVX512VL) != 0;
}

}  // namespace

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

}  // namespace tarnel::platform
