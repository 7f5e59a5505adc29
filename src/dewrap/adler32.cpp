/*
 * Computes Adler-32 over a buffer, from the start or carried on from an earlier value, and can
 * copy the bytes as well. Each call picks a kernel that both the processor and the active setting
 * allow, and falls back to a scalar loop.
 */
#include <cstring>

#include "dewrap/checksum_kernels.h"
#include "dewrap/deflate.h"
#include "platform/cpu.h"

namespace tarnel::dewrap::deflate {

// The sum starts at 1, which is also the result for empty data.
std::uint32_t adler32(ByteSpan data) { return adler32_update(1, data); }

std::uint32_t adler32_update(std::uint32_t adler, ByteSpan data) {
  if (platform::has_avx512_vnni() && active_checksum_kernel() == ChecksumKernel::Wide) {
    return detail::adler32_vnni(adler, data.data(), data.size());
  }
  if (platform::simd_level() >= platform::SimdLevel::Avx2 && active_checksum_kernel() >= ChecksumKernel::Vector) {
    return detail::adler32_avx2(adler, data.data(), data.size());
  }
  constexpr std::uint32_t kModulus = 65521;
  // The most bytes for which the sums cannot overflow 32 bits before reducing.
  constexpr std::size_t kMaxRun = 5552;
  // The low half is the sum of the bytes, the high half the sum of those sums. From 1, the single
  // byte 0x61 makes both 98, giving 0x00620062.
  std::uint32_t a = adler & 0xFFFF;
  std::uint32_t b = adler >> 16;
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n > 0) {
    std::size_t run = n < kMaxRun ? n : kMaxRun;
    n -= run;
    while (run >= 8) {
      a += p[0]; b += a;
      a += p[1]; b += a;
      a += p[2]; b += a;
      a += p[3]; b += a;
      a += p[4]; b += a;
      a += p[5]; b += a;
      a += p[6]; b += a;
      a += p[7]; b += a;
      p += 8;
      run -= 8;
    }
    while (run--) {
      a += *p++;
      b += a;
    }
    a %= kModulus;
    b %= kModulus;
  }
  return b << 16 | a;
}

std::uint32_t adler32_copy(std::uint32_t adler, std::uint8_t* to, ByteSpan from) {
  // Returns before memcpy, which must not be given null pointers even for zero bytes.
  if (from.empty()) return adler;
  // Where the 512-bit kernel sums, it is left to sum after a plain copy.
  const bool wide = platform::has_avx512_vnni() && active_checksum_kernel() == ChecksumKernel::Wide;
  if (!wide && platform::simd_level() >= platform::SimdLevel::Avx2 &&
      active_checksum_kernel() >= ChecksumKernel::Vector) {
    return detail::adler32_copy_avx2(adler, to, from.data(), from.size());
  }
  std::memcpy(to, from.data(), from.size());
  return adler32_update(adler, ByteSpan(to, from.size()));
}

}  // namespace tarnel::dewrap::deflate
