/*
 * Moves byte groups 16 at a time with SSE shuffles and interleavings. The two exported functions
 * pick a routine by stride, and each routine returns the index of the first group it did not move,
 * which the caller needs to finish the job. Planes lie `groups` bytes apart and that distance need
 * not be a multiple of 16, so loads and stores are unaligned.
 */
#include <smmintrin.h>

#include "cas/bytegroup_kernels.h"

namespace tarnel::cas::bytegroup::detail {
namespace {

__m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Transposes a 16x16 byte matrix held in 16 registers. Each round pairs row
// i with row i + 8 and puts the low and high interleavings at 2i and 2i + 1,
// which rotates the (row, column) bit address by one; four rounds swap row
// and column.
void transpose_16x16(__m128i r[16]) {
  for (int round = 0; round < 4; ++round) {
    __m128i t[16];
    for (int i = 0; i < 8; ++i) {
      // Row 9, column 3 (address 0x93) lands in row 2, column 7 (0x27) after one round and in row
      // 3, column 9 (0x39) after four.
      t[2 * i] = _mm_unpacklo_epi8(r[i], r[i + 8]);
      t[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + 8]);
    }
    // The round needs its own array: writing row 1 in place at i = 0 would destroy the input of i
    // = 1.
    for (int i = 0; i < 16; ++i) r[i] = t[i];
  }
}

std::size_t group2(const std::uint8_t* in, std::uint8_t* out, std::size_t groups) {
  // Gathers the rank 0 bytes of eight groups in the low half and their rank 1 bytes in the high
  // half, so joining equal halves of a and b yields 16 bytes of one plane.
  const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  std::size_t i = 0;
  // Only full blocks run, which keeps each 16-byte access inside the input and its own plane. With
  // 37 groups the loop stops at i = 32 and leaves 5 to the caller.
  for (; i + 16 <= groups; i += 16) {
    __m128i a = _mm_shuffle_epi8(load(in + 2 * i), split);
    __m128i b = _mm_shuffle_epi8(load(in + 2 * i + 16), split);
    store(out + i, _mm_unpacklo_epi64(a, b));
    store(out + groups + i, _mm_unpackhi_epi64(a, b));
  }
  return i;
}

std::size_t ungroup2(const std::uint8_t* in, std::uint8_t* out, std::size_t groups) {
  std::size_t i = 0;
  for (; i + 16 <= groups; i += 16) {
    __m128i p0 = load(in + i);
    __m128i p1 = load(in + groups + i);
    // Interleaving the planes restores the pairs: groups i to i + 7 come from the low halves, i +
    // 8 to i + 15 from the high ones.
    store(out + 2 * i, _mm_unpacklo_epi8(p0, p1));
    store(out + 2 * i + 16, _mm_unpackhi_epi8(p0, p1));
  }
  return i;
}

std::size_t group4(const std::uint8_t* in, std::uint8_t* out, std::size_t groups) {
  // Turns each 16-byte load of four groups into four 32-bit pieces, one per rank.
  const __m128i split = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  std::size_t i = 0;
  for (; i + 16 <= groups; i += 16) {
    const std::uint8_t* p = in + 4 * i;
    __m128i v0 = _mm_shuffle_epi8(load(p), split);
    __m128i v1 = _mm_shuffle_epi8(load(p + 16), split);
    __m128i v2 = _mm_shuffle_epi8(load(p + 32), split);
    __m128i v3 = _mm_shuffle_epi8(load(p + 48), split);
    // t0 and t1 hold ranks 0 and 1 in their low and high halves, t2 and t3 ranks 2 and 3; the
    // 64-bit unpacks then join groups 0 to 7 with 8 to 15.
    __m128i t0 = _mm_unpacklo_epi32(v0, v1);
    __m128i t1 = _mm_unpacklo_epi32(v2, v3);
    __m128i t2 = _mm_unpackhi_epi32(v0, v1);
    __m128i t3 = _mm_unpackhi_epi32(v2, v3);
    store(out + i, _mm_unpacklo_epi64(t0, t1));
    store(out + groups + i, _mm_unpackhi_epi64(t0, t1));
    store(out + 2 * groups + i, _mm_unpacklo_epi64(t2, t3));
    store(out + 3 * groups + i, _mm_unpackhi_epi64(t2, t3));
  }
  return i;
}

std::size_t ungroup4(const std::uint8_t* in, std::uint8_t* out, std::size_t groups) {
  std::size_t i = 0;
  for (; i + 16 <= groups; i += 16) {
    __m128i p0 = load(in + i);
    __m128i p1 = load(in + groups + i);
    __m128i p2 = load(in + 2 * groups + i);
    __m128i p3 = load(in + 3 * groups + i);
    // Bytes are paired first, ranks 0 with 1 and 2 with 3; the 16-bit unpacks below then join the
    // pairs into whole groups, four per store.
    __m128i lo01 = _mm_unpacklo_epi8(p0, p1);
    __m128i lo23 = _mm_unpacklo_epi8(p2, p3);
    __m128i hi01 = _mm_unpackhi_epi8(p0, p1);
    __m128i hi23 = _mm_unpackhi_epi8(p2, p3);
    std::uint8_t* q = out + 4 * i;
    store(q, _mm_unpacklo_epi16(lo01, lo23));
    store(q + 16, _mm_unpackhi_epi16(lo01, lo23));
    store(q + 32, _mm_unpacklo_epi16(hi01, hi23));
    store(q + 48, _mm_unpackhi_epi16(hi01, hi23));
  }
  return i;
}

std::size_t group16(const std::uint8_t* in, std::uint8_t* out, std::size_t groups) {
  std::size_t i = 0;
  for (; i + 16 <= groups; i += 16) {
    __m128i r[16];
    // Row k is group i + k, so after the transposition row j holds rank j of all 16 groups.
    for (int k = 0; k < 16; ++k) r[k] = load(in + (i + k) * 16);
    transpose_16x16(r);
    for (int j = 0; j < 16; ++j) store(out + j * groups + i, r[j]);
  }
  return i;
}

std::size_t ungroup16(const std::uint8_t* in, std::uint8_t* out, std::size_t groups) {
  std::size_t i = 0;
  for (; i + 16 <= groups; i += 16) {
    __m128i r[16];
    for (int j = 0; j < 16; ++j) r[j] = load(in + j * groups + i);
    transpose_16x16(r);
    for (int k = 0; k < 16; ++k) store(out + (i + k) * 16, r[k]);
  }
  return i;
}

}  // namespace

std::size_t group_blocks_sse41(const std::uint8_t* input, std::uint8_t* output, std::size_t groups,
                               std::size_t stride) {
  switch (stride) {
    case 2: return group2(input, output, groups);
    case 4: return group4(input, output, groups);
    case 16: return group16(input, output, groups);
    // Reporting no groups moved leaves the whole input to the scalar path.
    default: return 0;
  }
}

std::size_t ungroup_blocks_sse41(const std::uint8_t* input, std::uint8_t* output, std::size_t groups,
                                 std::size_t stride) {
  switch (stride) {
    case 2: return ungroup2(input, output, groups);
    case 4: return ungroup4(input, output, groups);
    case 16: return ungroup16(input, output, groups);
    default: return 0;
  }
}

}  // namespace tarnel::cas::bytegroup::detail
