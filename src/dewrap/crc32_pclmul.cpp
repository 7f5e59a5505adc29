// CRC-32 by carry-less multiplication: four 128-bit lanes are folded 512
// bits forward at a time (by x^(512+32) and x^(512-32), reflected as in
// crc32_fold.h), then into one lane, which crc32_fold.h reduces.

#include "dewrap/checksum_kernels.h"
#include "dewrap/crc32_fold.h"

namespace tarnel::dewrap::detail {
namespace {

struct Lanes128 {
  static constexpr std::size_t kWidth = 16;
  static __m128i by_four() { return _mm_set_epi64x(0x1c6e41596, 0x154442bd4); }
  static __m128i by_one() { return crc32_by128(); }
  static __m128i load(const std::uint8_t* p) { return crc32_load16(p); }
  static __m128i with_state(__m128i x, std::uint32_t state) {
    return _mm_xor_si128(x, _mm_cvtsi32_si128(static_cast<int>(state)));
  }
  static __m128i fold(__m128i x, __m128i k, __m128i next) { return crc32_fold16(x, k, next); }
  static std::uint32_t finish(__m128i x, const std::uint8_t* p, std::size_t n) { return crc32_finish(x, p, n); }
};

}  // namespace

std::uint32_t crc32_fold_pclmul(std::uint32_t state, const std::uint8_t* p, std::size_t n) {
  return crc32_fold_lanes<Lanes128>(state, p, n);
}

}  // namespace tarnel::dewrap::detail
