#pragma once
// How far two positions of a window agree: the inner loop of every match
// finder, shared by the LZ4 and DEFLATE compressors.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnel::dewrap {

// Count of equal bytes at a and b, at most `limit`; both must have `limit`
// readable bytes. Compares eight bytes at a time (x86-64 is little-endian, so
// the lowest differing byte is the first).
inline std::size_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  while (n + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (std::uint64_t diff = x ^ y) return n + static_cast<std::size_t>(std::countr_zero(diff) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace tarnel::dewrap
