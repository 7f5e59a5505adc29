// The 4-lane BLAKE3 kernel: four inputs compressed side by side, one 32-bit
// state word of every input per 128-bit vector, with the message words
// transposed to match.

#include <immintrin.h>

#include <cstdint>

#include "cas/blake3_impl.h"

namespace tarnel::cas::blake3::detail {
namespace {

using V = __m128i;

inline V add(V a, V b) { return _mm_add_epi32(a, b); }
inline V xor_(V a, V b) { return _mm_xor_si128(a, b); }
inline V splat(std::uint32_t w) { return _mm_set1_epi32(static_cast<int>(w)); }

// Rotations by whole bytes are byte shuffles; the others are two shifts.
inline V rot16(V x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
inline V rot8(V x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
inline V rot12(V x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
inline V rot7(V x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

// One round: the four column mixes, then the four diagonal mixes, each step
// done for all four mixes at once so the vector units stay busy.
template <int R>
inline void round_fn(V v[16], const V m[16]) {
  constexpr const std::uint8_t* s = kMsgSchedule[R];
  v[0] = add(with_message(v[0], m[s[0]], add), v[4]);
  v[1] = add(with_message(v[1], m[s[2]], add), v[5]);
  v[2] = add(with_message(v[2], m[s[4]], add), v[6]);
  v[3] = add(with_message(v[3], m[s[6]], add), v[7]);
  v[12] = rot16(xor_(v[12], v[0]));
  v[13] = rot16(xor_(v[13], v[1]));
  v[14] = rot16(xor_(v[14], v[2]));
  v[15] = rot16(xor_(v[15], v[3]));
  v[8] = add(v[8], v[12]);
  v[9] = add(v[9], v[13]);
  v[10] = add(v[10], v[14]);
  v[11] = add(v[11], v[15]);
  v[4] = rot12(xor_(v[4], v[8]));
  v[5] = rot12(xor_(v[5], v[9]));
  v[6] = rot12(xor_(v[6], v[10]));
  v[7] = rot12(xor_(v[7], v[11]));
  v[0] = add(with_message(v[0], m[s[1]], add), v[4]);
  v[1] = add(with_message(v[1], m[s[3]], add), v[5]);
  v[2] = add(with_message(v[2], m[s[5]], add), v[6]);
  v[3] = add(with_message(v[3], m[s[7]], add), v[7]);
  v[12] = rot8(xor_(v[12], v[0]));
  v[13] = rot8(xor_(v[13], v[1]));
  v[14] = rot8(xor_(v[14], v[2]));
  v[15] = rot8(xor_(v[15], v[3]));
  v[8] = add(v[8], v[12]);
  v[9] = add(v[9], v[13]);
  v[10] = add(v[10], v[14]);
  v[11] = add(v[11], v[15]);
  v[4] = rot7(xor_(v[4], v[8]));
  v[5] = rot7(xor_(v[5], v[9]));
  v[6] = rot7(xor_(v[6], v[10]));
  v[7] = rot7(xor_(v[7], v[11]));

  v[0] = add(with_message(v[0], m[s[8]], add), v[5]);
  v[1] = add(with_message(v[1], m[s[10]], add), v[6]);
  v[2] = add(with_message(v[2], m[s[12]], add), v[7]);
  v[3] = add(with_message(v[3], m[s[14]], add), v[4]);
  v[15] = rot16(xor_(v[15], v[0]));
  v[12] = rot16(xor_(v[12], v[1]));
  v[13] = rot16(xor_(v[13], v[2]));
  v[14] = rot16(xor_(v[14], v[3]));
  v[10] = add(v[10], v[15]);
  v[11] = add(v[11], v[12]);
  v[8] = add(v[8], v[13]);
  v[9] = add(v[9], v[14]);
  v[5] = rot12(xor_(v[5], v[10]));
  v[6] = rot12(xor_(v[6], v[11]));
  v[7] = rot12(xor_(v[7], v[8]));
  v[4] = rot12(xor_(v[4], v[9]));
  v[0] = add(with_message(v[0], m[s[9]], add), v[5]);
  v[1] = add(with_message(v[1], m[s[11]], add), v[6]);
  v[2] = add(with_message(v[2], m[s[13]], add), v[7]);
  v[3] = add(with_message(v[3], m[s[15]], add), v[4]);
  v[15] = rot8(xor_(v[15], v[0]));
  v[12] = rot8(xor_(v[12], v[1]));
  v[13] = rot8(xor_(v[13], v[2]));
  v[14] = rot8(xor_(v[14], v[3]));
  v[10] = add(v[10], v[15]);
  v[11] = add(v[11], v[12]);
  v[8] = add(v[8], v[13]);
  v[9] = add(v[9], v[14]);
  v[5] = rot7(xor_(v[5], v[10]));
  v[6] = rot7(xor_(v[6], v[11]));
  v[7] = rot7(xor_(v[7], v[8]));
  v[4] = rot7(xor_(v[4], v[9]));
}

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
  for (int i = 0; i < 8; ++i) h[i] = splat(key[i]);
  V counter_low;
  V counter_high;
  counter_vectors(counter, increment_counter, counter_low, counter_high);
  std::uint8_t block_flags = flags | flags_start;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags |= flags_end;
    V m[16];
    load_message(inputs, b * kBlockLen, m);
    V v[16] = {h[0],          h[1],          h[2],          h[3],
               h[4],          h[5],          h[6],          h[7],
               splat(kIv[0]), splat(kIv[1]), splat(kIv[2]), splat(kIv[3]),
               counter_low,   counter_high,  splat(kBlockLen), splat(block_flags)};
    round_fn<0>(v, m);
    round_fn<1>(v, m);
    round_fn<2>(v, m);
    round_fn<3>(v, m);
    round_fn<4>(v, m);
    round_fn<5>(v, m);
    round_fn<6>(v, m);
    for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
    block_flags = flags;
  }
  transpose4(h[0], h[1], h[2], h[3]);
  transpose4(h[4], h[5], h[6], h[7]);
  for (int lane = 0; lane < 4; ++lane) {
    _mm_storeu_si128(reinterpret_cast<V*>(out + 32 * lane), h[lane]);
    _mm_storeu_si128(reinterpret_cast<V*>(out + 32 * lane + 16), h[lane + 4]);
  }
}

}  // namespace tarnel::cas::blake3::detail
