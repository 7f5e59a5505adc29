// Adler-32 over 128-byte blocks on 512-bit vectors: per block, sum A gains
// the bytes (sums of absolute differences against zero) and sum B gains 128
// times A before the block plus the bytes weighted 128 down to 1, which one
// multiply-accumulate instruction (VNNI) adds four products at a time.

// GCC 12's AVX-512 intrinsics start from a deliberately undefined vector,
// which its uninitialised-value warnings report once inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <algorithm>

#include "dewrap/checksum_kernels.h"

namespace tarnel::dewrap::detail {
namespace {

constexpr std::uint32_t kModulus = 65521;
constexpr std::size_t kBlock = 128;
// Blocks per run: the weighted sums (at most 4 * 255 * 128 per lane per
// block) stay within 32 bits.
constexpr std::size_t kBlocksPerRun = 2048;

// Weights first_weight down to first_weight - 63, byte 0 taking the largest.
__m512i descending_weights(int first_weight) {
  alignas(64) std::int8_t w[64];
  for (int i = 0; i < 64; ++i) w[i] = static_cast<std::int8_t>(first_weight - i);
  return _mm512_load_si512(w);
}

std::uint64_t sum_lanes64(__m512i v) { return static_cast<std::uint64_t>(_mm512_reduce_add_epi64(v)); }

std::uint64_t sum_lanes32(__m512i v) {
  return sum_lanes64(_mm512_add_epi64(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(v)),
                                      _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(v, 1))));
}

}  // namespace

std::uint32_t adler32_vnni(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
  std::uint64_t a = adler & 0xFFFF;
  std::uint64_t b = adler >> 16;
  // 128 cannot be a signed byte; the first half takes 127..64 and gets the
  // missing one per byte from the plain sum of its bytes.
  const __m512i high = descending_weights(127);
  const __m512i low = descending_weights(64);
  const __m512i zero = _mm512_setzero_si512();
  while (n >= kBlock) {
    const std::size_t blocks = std::min(n / kBlock, kBlocksPerRun);
    __m512i sums = zero;         // bytes of the run, 64-bit lanes
    __m512i sums_before = zero;  // A of the run before each block, summed
    __m512i first_halves = zero;  // bytes of the first halves, 64-bit lanes
    __m512i weighted_high = zero, weighted_low = zero;  // 32-bit lanes
    for (std::size_t i = 0; i < blocks; ++i) {
      const __m512i v0 = _mm512_loadu_si512(p + kBlock * i);
      const __m512i v1 = _mm512_loadu_si512(p + kBlock * i + 64);
      sums_before = _mm512_add_epi64(sums_before, sums);
      const __m512i s0 = _mm512_sad_epu8(v0, zero);
      first_halves = _mm512_add_epi64(first_halves, s0);
      sums = _mm512_add_epi64(sums, _mm512_add_epi64(s0, _mm512_sad_epu8(v1, zero)));
      weighted_high = _mm512_dpbusd_epi32(weighted_high, v0, high);
      weighted_low = _mm512_dpbusd_epi32(weighted_low, v1, low);
    }
    const std::uint64_t bytes = kBlock * blocks;
    const std::uint64_t weighted = sum_lanes64(first_halves) + sum_lanes32(weighted_high) + sum_lanes32(weighted_low);
    b = (b + bytes * a + kBlock * sum_lanes64(sums_before) + weighted) % kModulus;
    a = (a + sum_lanes64(sums)) % kModulus;
    p += bytes;
    n -= bytes;
  }
  return adler32_avx2(static_cast<std::uint32_t>(b << 16 | a), p, n);
}

}  // namespace tarnel::dewrap::detail
