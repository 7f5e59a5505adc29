// CRC-32 by carry-less multiplication on 256-bit vectors, for processors
// that multiply them carry-less without AVX-512: four of them, eight
// 128-bit lanes, are folded 1024 bits forward at a time (by x^(1024+32) and
// x^(1024-32), reflected as in crc32_fold.h), then into one vector 256 bits
// at a time, then its two lanes into one, which crc32_fold.h reduces. Each
// multiplication here does the work of two of the 128-bit kernel's, where
// the multiplier's throughput, not its latency, bounds that kernel.

#include "dewrap/checksum_kernels.h"
#include "dewrap/crc32_fold.h"

namespace tarnel::dewrap::detail {
namespace {

struct Lanes256 {
  static constexpr std::size_t kWidth = 32;
  static __m256i by_four() {
    return _mm256_broadcastsi128_si256(_mm_set_epi64x(0x14a7fe880, 0x1e88ef372));
  }
  static __m256i by_one() {
    return _mm256_broadcastsi128_si256(_mm_set_epi64x(0x15a546366, 0x0f1da05aa));
  }
  static __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static __m256i with_state(__m256i x, std::uint32_t state) {
    return _mm256_xor_si256(x, _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(state))));
  }
  static __m256i fold(__m256i x, __m256i k, __m256i next) {
    const __m256i low = _mm256_clmulepi64_epi128(x, k, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(x, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
  }
  // The vector's two lanes folded into one, then reduced.
  static std::uint32_t finish(__m256i x, const std::uint8_t* p, std::size_t n) {
    const __m128i x0 =
        crc32_fold16(_mm256_castsi256_si128(x), crc32_by128(), _mm256_extracti128_si256(x, 1));
    return crc32_finish(x0, p, n);
  }
};

}  // namespace

std::uint32_t crc32_fold_vpclmul256(std::uint32_t state, const std::uint8_t* p, std::size_t n) {
  return crc32_fold_lanes<Lanes256>(state, p, n);
}

}  // namespace tarnel::dewrap::detail
