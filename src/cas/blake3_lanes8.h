#pragma once
// The 8-lane BLAKE3 kernel: eight inputs compressed side by side, one 32-bit
// state word of every input per 256-bit vector, with the message words
// transposed to match. Included by the AVX2 kernel file, which passes its
// vector operations (see blake3_columns.h); everything here is inlined, so
// no shared out-of-line copy can carry instructions another processor lacks.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cas/blake3_columns.h"
#include "cas/blake3_impl.h"

namespace tarnel::cas::blake3::detail::lanes8 {

// Rows of eight words become columns: word j of all eight rows in one vector.
[[gnu::always_inline]] inline void transpose8(__m256i r[8]) {
  using V = __m256i;
  V t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  V t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  V t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  V t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  V t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  V t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  V t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  V t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  V u0 = _mm256_unpacklo_epi64(t0, t2);
  V u1 = _mm256_unpackhi_epi64(t0, t2);
  V u2 = _mm256_unpacklo_epi64(t1, t3);
  V u3 = _mm256_unpackhi_epi64(t1, t3);
  V u4 = _mm256_unpacklo_epi64(t4, t6);
  V u5 = _mm256_unpackhi_epi64(t4, t6);
  V u6 = _mm256_unpacklo_epi64(t5, t7);
  V u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Asks for the input a little ahead of the loads: with 8 or 16 inputs 1 KiB
// apart the hardware prefetchers fall behind on data that is not cached. A
// prefetch never faults, so running past an input's end is harmless; the
// address is formed as an integer so no pointer leaves its array.
[[gnu::always_inline]] inline void prefetch_ahead(const std::uint8_t* p, std::size_t offset) {
  constexpr std::size_t kAhead = 128;
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + offset + kAhead),
               _MM_HINT_T0);
}

[[gnu::always_inline]] inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::always_inline]] inline void load_message(const std::uint8_t* const* inputs,
                                                std::size_t block_offset, __m256i m[16]) {
  for (int half = 0; half < 2; ++half) {
    std::size_t at = block_offset + 32 * static_cast<std::size_t>(half);
    __m256i* q = m + 8 * half;
    for (int lane = 0; lane < 8; ++lane) {
      prefetch_ahead(inputs[lane], at);
      q[lane] = load(inputs[lane] + at);
    }
    transpose8(q);
  }
}

// Made in registers: eight word stores read back as one vector could not be
// forwarded and would wait for the stores to reach the cache. A lane whose
// low word wrapped past the first lane's carries one into its high word.
[[gnu::always_inline]] inline void counter_vectors(std::uint64_t counter, bool increment,
                                                   __m256i& low, __m256i& high) {
  const __m256i steps =
      increment ? _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7) : _mm256_setzero_si256();
  const __m256i first_low = _mm256_set1_epi32(static_cast<int>(counter));
  low = _mm256_add_epi32(first_low, steps);
  // Unsigned low < first_low, as a signed compare with the top bits flipped.
  const __m256i top = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i wrapped =
      _mm256_cmpgt_epi32(_mm256_xor_si256(first_low, top), _mm256_xor_si256(low, top));
  high = _mm256_sub_epi32(_mm256_set1_epi32(static_cast<int>(counter >> 32)), wrapped);
}

// The whole kernel, for the vector operations Ops of one instruction set.
template <typename Ops>
[[gnu::always_inline]] inline void hash_eight(const std::uint8_t* const* inputs, std::size_t blocks,
                                              const std::uint32_t key[8], std::uint64_t counter,
                                              bool increment_counter, std::uint8_t flags,
                                              std::uint8_t flags_start, std::uint8_t flags_end,
                                              std::uint8_t* out) {
  using V = __m256i;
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
  transpose8(h);
  for (int lane = 0; lane < 8; ++lane) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * lane), h[lane]);
  }
}

}  // namespace tarnel::cas::blake3::detail::lanes8
