// The 8-lane scorer: 32 consecutive positions per step as four vectors, the
// vector for offset r holding positions p + r, p + r + 4, ..., p + r + 28, so
// each vector's words are one unaligned 32-byte load.

#include <immintrin.h>

#include "cas/cdc.h"
#include "cas/cdc_kernels.h"

namespace tarnel::cas::cdc {
namespace {

// Four vectors of eight lanes; positions that do not fill a step go to the portable functions.
constexpr std::size_t kStep = 32;

inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Scores the eight positions p, p + 4, ..., p + 28. Each lane must equal position_score bit for
// bit, or the cuts would depend on the processor. For the vector at offset 3 the second load ends
// at byte 3 + 48 + 32 = 83, exactly where the window of the step's last position ends (31 + 52).
inline __m256i scores_at(const std::uint8_t* p) {
  const __m256i a = load(p);
  const __m256i b = load(p + kWordDistance);
  const __m256i mixed = _mm256_mullo_epi32(_mm256_add_epi32(a, _mm256_add_epi32(b, b)),
                                           _mm256_set1_epi32(static_cast<int>(kScoreMultiplier)));
  // Equal words compare as all ones, so andnot leaves the top bit only in lanes whose words
  // differ.
  const __m256i differ = _mm256_andnot_si256(_mm256_cmpeq_epi32(a, b),
                                             _mm256_set1_epi32(static_cast<int>(kWordsDifferBit)));
  return _mm256_or_si256(_mm256_srli_epi32(mixed, 1), differ);
}

// Halves the candidates each time, 8 to 4 to 2 to 1. The comparisons must be unsigned, since a
// score with kWordsDifferBit set would be negative as a signed number.
inline std::uint32_t horizontal_max(__m256i v) {
  __m128i m = _mm_max_epu32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_max_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
}

}  // namespace

std::uint32_t span_maximum_avx2(const std::uint8_t* bytes, std::size_t positions) {
  __m256i m0 = _mm256_setzero_si256();
  __m256i m1 = m0, m2 = m0, m3 = m0;
  std::size_t p = 0;
  for (; p + kStep <= positions; p += kStep) {
    m0 = _mm256_max_epu32(m0, scores_at(bytes + p));
    m1 = _mm256_max_epu32(m1, scores_at(bytes + p + 1));
    m2 = _mm256_max_epu32(m2, scores_at(bytes + p + 2));
    m3 = _mm256_max_epu32(m3, scores_at(bytes + p + 3));
  }
  std::uint32_t best =
      horizontal_max(_mm256_max_epu32(_mm256_max_epu32(m0, m1), _mm256_max_epu32(m2, m3)));
  std::uint32_t rest = span_maximum_portable(bytes + p, positions - p);
  return best > rest ? best : rest;
}

std::optional<std::size_t> span_search_avx2(const std::uint8_t* bytes, std::size_t positions,
                                            std::uint32_t score) {
  const __m256i target = _mm256_set1_epi32(static_cast<int>(score));
  std::size_t p = 0;
  for (; p + kStep <= positions; p += kStep) {
    __m256i hit = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi32(scores_at(bytes + p), target),
                        _mm256_cmpeq_epi32(scores_at(bytes + p + 1), target)),
        _mm256_or_si256(_mm256_cmpeq_epi32(scores_at(bytes + p + 2), target),
                        _mm256_cmpeq_epi32(scores_at(bytes + p + 3), target)));
    // A hit says only that the step holds a match, not which comes first, because neighbouring
    // positions sit in different vectors. p stays at the step's start for the portable search.
    if (!_mm256_testz_si256(hit, hit)) break;
  }
  // The step holding a match, or the positions left over, in order.
  if (auto offset = span_search_portable(bytes + p, positions - p, score)) return p + *offset;
  return std::nullopt;
}

}  // namespace tarnel::cas::cdc
