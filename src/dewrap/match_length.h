#pragma once
// How far two positions of a window agree: the inner loop of every match
// finder, shared by the LZ4 and DEFLATE compressors.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/byte_order.h"

namespace tarnel::dewrap {

// Count of equal bytes at a and b, at most `limit`; both must have `limit`
// readable bytes. Compares eight bytes at a time.
inline std::size_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  while (n + 8 <= limit) {
    // Read as little-endian numbers, the lowest differing byte is the first.
    const std::uint64_t diff = platform::le::load64(a + n) ^ platform::le::load64(b + n);
    if (diff) return n + (static_cast<unsigned>(std::countr_zero(diff)) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace tarnel::dewrap
