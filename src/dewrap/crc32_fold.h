#pragma once
// The steps that the CRC-32 carry-less multiplication kernels share: one
// 128-bit lane folded forward, and a lane folded over the 16-byte blocks
// left and reduced to the 32-bit remainder with Barrett's method. The
// constants are powers of x modulo the reflected polynomial, bit-reflected
// and shifted as folding in the reflected domain needs: x^(128+32) and
// x^(128-32) for the one-lane fold, x^64 for 64 to 32 bits, then the
// polynomial and floor(x^64 / P) for the reduction. Internal and always
// inlined: each kernel file is built for its own instruction set, and no
// copy built for one may serve another.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace tarnel::dewrap::detail {
namespace {

[[gnu::always_inline]] inline __m128i crc32_load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// `x` carried 128 bits forward by the pair of powers in `k`, plus `next`.
[[gnu::always_inline]] inline __m128i crc32_fold16(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

[[gnu::always_inline]] inline __m128i crc32_by128() { return _mm_set_epi64x(0x0ccaa009e, 0x1751997d0); }

// The CRC register after folding the `n` bytes at p (a multiple of 16)
// into the lane `x0`.
[[gnu::always_inline]] inline std::uint32_t crc32_finish(__m128i x0, const std::uint8_t* p, std::size_t n) {
  const __m128i by128 = crc32_by128();
  const __m128i by64 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  for (; n >= 16; n -= 16, p += 16) x0 = crc32_fold16(x0, by128, crc32_load16(p));

  // 128 bits to 64, then to 32, then Barrett's reduction to the remainder.
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, by128, 0x10));
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 4), _mm_clmulepi64_si128(_mm_and_si128(x0, low32), by64, 0x00));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}

// The register after folding `n` bytes at p (at least four vectors, a
// multiple of 16) into `state`, with vectors of `Lanes`: four of them
// folded four vectors forward at a time, then into one a vector at a time,
// which Lanes::finish reduces with the bytes left.
template <typename Lanes>
[[gnu::always_inline]] inline std::uint32_t crc32_fold_lanes(std::uint32_t state, const std::uint8_t* p,
                                                             std::size_t n) {
  constexpr std::size_t kWidth = Lanes::kWidth;
  const auto by_four = Lanes::by_four();
  const auto by_one = Lanes::by_one();
  auto x0 = Lanes::with_state(Lanes::load(p), state);
  auto x1 = Lanes::load(p + kWidth);
  auto x2 = Lanes::load(p + 2 * kWidth);
  auto x3 = Lanes::load(p + 3 * kWidth);
  p += 4 * kWidth;
  n -= 4 * kWidth;
  while (n >= 4 * kWidth) {
    x0 = Lanes::fold(x0, by_four, Lanes::load(p));
    x1 = Lanes::fold(x1, by_four, Lanes::load(p + kWidth));
    x2 = Lanes::fold(x2, by_four, Lanes::load(p + 2 * kWidth));
    x3 = Lanes::fold(x3, by_four, Lanes::load(p + 3 * kWidth));
    p += 4 * kWidth;
    n -= 4 * kWidth;
  }
  x0 = Lanes::fold(x0, by_one, x1);
  x0 = Lanes::fold(x0, by_one, x2);
  x0 = Lanes::fold(x0, by_one, x3);
  for (; n >= kWidth; n -= kWidth, p += kWidth) x0 = Lanes::fold(x0, by_one, Lanes::load(p));
  return Lanes::finish(x0, p, n);
}

}  // namespace
}  // namespace tarnel::dewrap::detail
