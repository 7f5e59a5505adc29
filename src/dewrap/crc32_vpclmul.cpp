// CRC-32 by carry-less multiplication on 512-bit vectors: four of them,
// sixteen 128-bit lanes, are folded 2048 bits forward at a time (by
// x^(2048+32) and x^(2048-32), reflected as in crc32_fold.h), then into one
// vector 512 bits at a time, then its four lanes into one, which
// crc32_fold.h reduces. Two multiplications per 64 bytes where the 128-bit
// kernel needs eight.

#include "platform/avx512_intrinsics.h"

#include "dewrap/checksum_kernels.h"
#include "dewrap/crc32_fold.h"

namespace tarnel::dewrap::detail {
namespace {

struct Lanes512 {
  static constexpr std::size_t kWidth = 64;
  static __m512i by_four() { return _mm512_broadcast_i32x4(_mm_set_epi64x(0x1322d1430, 0x11542778a)); }
  static __m512i by_one() { return _mm512_broadcast_i32x4(_mm_set_epi64x(0x1c6e41596, 0x154442bd4)); }
  static __m512i load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static __m512i with_state(__m512i x, std::uint32_t state) {
    return _mm512_xor_si512(x, _mm512_mask_set1_epi32(_mm512_setzero_si512(), 1, static_cast<int>(state)));
  }
  static __m512i fold(__m512i x, __m512i k, __m512i next) {
    const __m512i low = _mm512_clmulepi64_epi128(x, k, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
  }
  // The vector's four lanes folded into one, then reduced.
  static std::uint32_t finish(__m512i x, const std::uint8_t* p, std::size_t n) {
    const __m128i by128 = crc32_by128();
    __m128i x0 = _mm512_extracti32x4_epi32(x, 0);
    x0 = crc32_fold16(x0, by128, _mm512_extracti32x4_epi32(x, 1));
    x0 = crc32_fold16(x0, by128, _mm512_extracti32x4_epi32(x, 2));
    x0 = crc32_fold16(x0, by128, _mm512_extracti32x4_epi32(x, 3));
    return crc32_finish(x0, p, n);
  }
};

}  // namespace

std::uint32_t crc32_fold_vpclmul(std::uint32_t state, const std::uint8_t* p, std::size_t n) {
  return crc32_fold_lanes<Lanes512>(state, p, n);
}

}  // namespace tarnel::dewrap::detail
