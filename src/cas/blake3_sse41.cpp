// The 4-lane BLAKE3 kernel: four inputs compressed side by side, one 32-bit
// state word of every input per 128-bit vector, with the message words
// transposed to match.

#include <immintrin.h>

#include <cstdint>

#include "cas/blake3_columns.h"
#include "cas/blake3_impl.h"

namespace tarnel::cas::blake3::detail {
namespace {

using V = __m128i;

// The byte-shuffle masks of the 16- and 8-bit rotations are memory
// operands: given intrinsics the compiler keeps both masks in registers and
// spills state words to make room.
alignas(16) constexpr std::uint8_t kRot16Mask[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(16) constexpr std::uint8_t kRot8Mask[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};

struct Ops {
  using V = __m128i;
  static V splat(std::uint32_t w) { return _mm_set1_epi32(static_cast<int>(w)); }
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  static V rot16(V x) {
    asm("pshufb %1, %0" : "+x"(x) : "m"(kRot16Mask));
    return x;
  }
  static V rot8(V x) {
    asm("pshufb %1, %0" : "+x"(x) : "m"(kRot8Mask));
    return x;
  }
  static V rotate(V x, int bits) {
    return _mm_or_si128(_mm_srli_epi32(x, bits), _mm_slli_epi32(x, 32 - bits));
  }
};

// Rows of four words become columns: word j of all four rows in one vector.
inline void transpose4(V& r0, V& r1, V& r2, V& r3) {
  V t0 = _mm_unpacklo_epi32(r0, r1);
  V t1 = _mm_unpackhi_epi32(r0, r1);
  V t2 = _mm_unpacklo_epi32(r2, r3);
  V t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t2);
  r1 = _mm_unpackhi_epi64(t0, t2);
  r2 = _mm_unpacklo_epi64(t1, t3);
  r3 = _mm_unpackhi_epi64(t1, t3);
}

// Asks for the input a little ahead of the loads: with 8 or 16 inputs 1 KiB
// apart the hardware prefetchers fall behind on data that is not cached. A
// prefetch never faults, so running past an input's end is harmless; the
// address is formed as an integer so no pointer leaves its array.
inline void prefetch_ahead(const std::uint8_t* p, std::size_t offset) {
  constexpr std::size_t kAhead = 128;
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + offset + kAhead),
               _MM_HINT_T0);
}

inline V load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }

inline void load_message(const std::uint8_t* const* inputs, std::size_t block_offset, V m[16]) {
  for (int quarter = 0; quarter < 4; ++quarter) {
    std::size_t at = block_offset + 16 * static_cast<std::size_t>(quarter);
    V* q = m + 4 * quarter;
    if (quarter == 0) {
      for (int lane = 0; lane < 4; ++lane) prefetch_ahead(inputs[lane], at);
    }
    q[0] = load(inputs[0] + at);
    q[1] = load(inputs[1] + at);
    q[2] = load(inputs[2] + at);
    q[3] = load(inputs[3] + at);
    transpose4(q[0], q[1], q[2], q[3]);
  }
}

inline void counter_vectors(std::uint64_t counter, bool increment, V& low, V& high) {
  std::uint32_t lo[4];
  std::uint32_t hi[4];
  for (int i = 0; i < 4; ++i) {
    std::uint64_t c = counter + (increment ? static_cast<std::uint64_t>(i) : 0);
    lo[i] = static_cast<std::uint32_t>(c);
    hi[i] = static_cast<std::uint32_t>(c >> 32);
  }
  low = _mm_loadu_si128(reinterpret_cast<const V*>(lo));
  high = _mm_loadu_si128(reinterpret_cast<const V*>(hi));
}

}  // namespace

void hash_many_4(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                 std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                 std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  V h[8];
  for (int i = 0; i < 8; ++i) h[i] = Ops::splat(key[i]);
  V counter_low;
  V counter_high;
  counter_vectors(counter, increment_counter, counter_low, counter_high);
  columns::compress_blocks<Ops>(
      h, counter_low, counter_high, blocks, flags, flags_start, flags_end,
      [inputs](std::size_t offset, V m[16]) __attribute__((always_inline)) {
        load_message(inputs, offset, m);
      });
  transpose4(h[0], h[1], h[2], h[3]);
  transpose4(h[4], h[5], h[6], h[7]);
  for (int lane = 0; lane < 4; ++lane) {
    _mm_storeu_si128(reinterpret_cast<V*>(out + 32 * lane), h[lane]);
    _mm_storeu_si128(reinterpret_cast<V*>(out + 32 * lane + 16), h[lane + 4]);
  }
}

}  // namespace tarnel::cas::blake3::detail
