// CRC-32 by carry-less multiplication: four 128-bit lanes are folded 512
// bits forward at a time (by x^(512+32) and x^(512-32), reflected as in
// crc32_fold.h), then into one lane, which crc32_fold.h reduces.

#include "dewrap/checksum_kernels.h"
#include "dewrap/crc32_fold.h"

namespace tarnel::dewrap::detail {

std::uint32_t crc32_fold_pclmul(std::uint32_t state, const std::uint8_t* p, std::size_t n) {
  const __m128i by512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i by128 = crc32_by128();

  __m128i x0 = _mm_xor_si128(crc32_load16(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x1 = crc32_load16(p + 16);
  __m128i x2 = crc32_load16(p + 32);
  __m128i x3 = crc32_load16(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x0 = crc32_fold16(x0, by512, crc32_load16(p));
    x1 = crc32_fold16(x1, by512, crc32_load16(p + 16));
    x2 = crc32_fold16(x2, by512, crc32_load16(p + 32));
    x3 = crc32_fold16(x3, by512, crc32_load16(p + 48));
    p += 64;
    n -= 64;
  }
  x0 = crc32_fold16(x0, by128, x1);
  x0 = crc32_fold16(x0, by128, x2);
  x0 = crc32_fold16(x0, by128, x3);
  return crc32_finish(x0, p, n);
}

}  // namespace tarnel::dewrap::detail
