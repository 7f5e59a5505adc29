// Adler-32 over 32-byte blocks: per block, sum A gains the bytes and sum B
// gains 32 times A before the block plus the bytes weighted 32 down to 1.
// Lanes hold partial sums wide enough for a whole run between reductions.

#include <immintrin.h>

#include <algorithm>

#include "dewrap/checksum_kernels.h"

namespace tarnel::dewrap::detail {
namespace {

constexpr std::uint32_t kModulus = 65521;
// Blocks per run: the weighted sums (at most 32130 per lane per block)
// stay within 32 bits.
constexpr std::size_t kBlocksPerRun = 4096;

std::uint64_t sum_lanes64(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(s)) + static_cast<std::uint64_t>(_mm_extract_epi64(s, 1));
}

std::uint64_t sum_lanes32(__m256i v) {
  const __m256i wide = _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)),
                                        _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)));
  return sum_lanes64(wide);
}

// The sums of 32-byte blocks from `p`, each also stored to `to` when
// `kCopy`: a copy that sums as it goes reads its bytes once, where a copy
// and then a sum read them twice, the second time after the copy's stores
// pushed some of them out of the nearest cache.
template <bool kCopy>
[[gnu::always_inline]] inline std::uint32_t adler32_blocks(std::uint32_t adler, std::uint8_t* to,
                                                           const std::uint8_t* p, std::size_t n) {
  std::uint64_t a = adler & 0xFFFF;
  std::uint64_t b = adler >> 16;
  const __m256i weights = _mm256_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                          22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (n >= 32) {
    const std::size_t blocks = std::min(n / 32, kBlocksPerRun);
    __m256i sums = zero;         // bytes of the run, 64-bit lanes
    __m256i sums_before = zero;  // A of the run before each block, summed
    __m256i weighted = zero;     // bytes times their weight, 32-bit lanes
    for (std::size_t i = 0; i < blocks; ++i) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
      if constexpr (kCopy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32 * i), v);
      sums_before = _mm256_add_epi64(sums_before, sums);
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(v, zero));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
    }
    const std::uint64_t bytes = 32 * blocks;
    b = (b + bytes * a + 32 * sum_lanes64(sums_before) + sum_lanes32(weighted)) % kModulus;
    a = (a + sum_lanes64(sums)) % kModulus;
    p += bytes;
    if constexpr (kCopy) to += bytes;
    n -= bytes;
  }
  while (n--) {
    if constexpr (kCopy) *to++ = *p;
    a += *p++;
    b += a;
  }
  return static_cast<std::uint32_t>((b % kModulus) << 16 | (a % kModulus));
}

}  // namespace

std::uint32_t adler32_avx2(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
  return adler32_blocks<false>(adler, nullptr, p, n);
}

std::uint32_t adler32_copy_avx2(std::uint32_t adler, std::uint8_t* to, const std::uint8_t* p,
                                std::size_t n) {
  return adler32_blocks<true>(adler, to, p, n);
}

}  // namespace tarnel::dewrap::detail
