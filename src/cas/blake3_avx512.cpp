// The 16-lane BLAKE3 kernel: sixteen inputs compressed side by side, one
// 32-bit state word of every input per 512-bit vector, with the message
// words transposed to match. Used where the processor and the operating
// system support AVX-512F.
//
// Up to four inputs go row-wise instead: each input's four state rows sit
// in one 128-bit quarter of four vectors, so a single chain of mixes serves
// all four inputs, and AVX-512F rotates a word in one instruction where AVX2
// needs two shifts and an or. Each round's message words are made from the
// last round's by shuffles inside each lane. Five to eight inputs take two
// such chains, whose steps fill each other's waits.

#include "platform/avx512_intrinsics.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cas/blake3_impl.h"
#include "cas/blake3_row_message.h"
#include "cas/blake3_in_written_order.h"

namespace tarnel::cas::blake3::detail {
namespace {

using V = __m512i;

inline V add(V a, V b) { return _mm512_add_epi32(a, b); }
inline V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
inline V splat(std::uint32_t w) { return _mm512_set1_epi32(static_cast<int>(w)); }
inline V rot16(V x) { return _mm512_ror_epi32(x, 16); }
inline V rot12(V x) { return _mm512_ror_epi32(x, 12); }
inline V rot8(V x) { return _mm512_ror_epi32(x, 8); }
inline V rot7(V x) { return _mm512_ror_epi32(x, 7); }


// One round: the four column mixes, then the four diagonal mixes, each step
// done for all four mixes at once so the vector units stay busy.
template <int R>
[[gnu::always_inline]] inline void round_fn(V v[16], const V m[16]) {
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

// Rows of sixteen words become columns: word j of all sixteen rows in one
// vector. Pairs and quads are interleaved inside each 128-bit lane first,
// then whole lanes are gathered across the four groups of four rows.
inline void transpose16(V r[16]) {
  V u[4][4];
  for (int g = 0; g < 4; ++g) {
    V* q = r + 4 * g;
    V t0 = _mm512_unpacklo_epi32(q[0], q[1]);
    V t1 = _mm512_unpackhi_epi32(q[0], q[1]);
    V t2 = _mm512_unpacklo_epi32(q[2], q[3]);
    V t3 = _mm512_unpackhi_epi32(q[2], q[3]);
    u[g][0] = _mm512_unpacklo_epi64(t0, t2);
    u[g][1] = _mm512_unpackhi_epi64(t0, t2);
    u[g][2] = _mm512_unpacklo_epi64(t1, t3);
    u[g][3] = _mm512_unpackhi_epi64(t1, t3);
  }
  // u[g][k] holds, in lane L, word 4L + k of the rows of group g.
  for (int k = 0; k < 4; ++k) {
    V p = _mm512_shuffle_i32x4(u[0][k], u[1][k], 0x44);
    V q = _mm512_shuffle_i32x4(u[0][k], u[1][k], 0xEE);
    V s = _mm512_shuffle_i32x4(u[2][k], u[3][k], 0x44);
    V t = _mm512_shuffle_i32x4(u[2][k], u[3][k], 0xEE);
    r[0 + k] = _mm512_shuffle_i32x4(p, s, 0x88);
    r[4 + k] = _mm512_shuffle_i32x4(p, s, 0xDD);
    r[8 + k] = _mm512_shuffle_i32x4(q, t, 0x88);
    r[12 + k] = _mm512_shuffle_i32x4(q, t, 0xDD);
  }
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

// Half a block (eight words) of every input, transposed: m[j] holds word
// j of the half for all sixteen inputs. Inputs i and i + 8 share a vector
// from the load on, so the 32-byte loads never straddle more than one line
// and four shuffle steps finish the transpose without spilling.
template <bool Prefetch>
inline void load_half(const std::uint8_t* const* inputs, std::size_t offset, V m[8]) {
  V pair[8];
  for (int lane = 0; lane < 8; ++lane) {
    if constexpr (Prefetch) {
      prefetch_ahead(inputs[lane], offset);
      prefetch_ahead(inputs[lane + 8], offset);
    }
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inputs[lane] + offset));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inputs[lane + 8] + offset));
    pair[lane] = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
  }
  // lo[j], hi[j]: words {0,1} and {2,3} of each 128-bit lane of inputs 2j
  // and 2j + 1 (and their partners 8 further on).
  V lo[4];
  V hi[4];
  for (int j = 0; j < 4; ++j) {
    lo[j] = _mm512_unpacklo_epi64(pair[2 * j], pair[2 * j + 1]);
    hi[j] = _mm512_unpackhi_epi64(pair[2 * j], pair[2 * j + 1]);
  }
  const V first = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
  const V second = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
  auto pick = [](V x, V y, auto imm) {
    return _mm512_castps_si512(_mm512_shuffle_ps(_mm512_castsi512_ps(x), _mm512_castsi512_ps(y),
                                                 decltype(imm)::value));
  };
  auto spread = [&](V from_low, V from_high, int word) {
    m[word] = _mm512_permutex2var_epi32(from_low, first, from_high);
    m[word + 4] = _mm512_permutex2var_epi32(from_low, second, from_high);
  };
  using Even = std::integral_constant<int, 0x88>;
  using Odd = std::integral_constant<int, 0xDD>;
  spread(pick(lo[0], lo[1], Even{}), pick(lo[2], lo[3], Even{}), 0);
  spread(pick(lo[0], lo[1], Odd{}), pick(lo[2], lo[3], Odd{}), 1);
  spread(pick(hi[0], hi[1], Even{}), pick(hi[2], hi[3], Even{}), 2);
  spread(pick(hi[0], hi[1], Odd{}), pick(hi[2], hi[3], Odd{}), 3);
}

inline void load_message(const std::uint8_t* const* inputs, std::size_t block_offset, V m[16]) {
  // One prefetch per input and block is enough: a block is one cache line.
  load_half<false>(inputs, block_offset, m);
  load_half<true>(inputs, block_offset + 32, m + 8);
}

// Made in registers: sixteen word stores read back as one vector could not
// be forwarded and would wait for the stores to reach the cache. A lane
// whose low word wrapped past the first lane's carries one into its high
// word.
inline void counter_vectors(std::uint64_t counter, bool increment, V& low, V& high) {
  const V steps = _mm512_maskz_mov_epi32(increment ? 0xFFFF : 0,
                                         _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                           12, 13, 14, 15));
  const V first_low = splat(static_cast<std::uint32_t>(counter));
  low = add(first_low, steps);
  const __mmask16 wrapped = _mm512_cmplt_epu32_mask(low, first_low);
  const V first_high = splat(static_cast<std::uint32_t>(counter >> 32));
  high = _mm512_mask_add_epi32(first_high, wrapped, first_high, splat(1));
}

// G groups of sixteen inputs, their compressions interleaved round by
// round. One group's compression is a chain of dependent steps that leaves
// vector units idle; a second group's steps fill them. Two groups' states
// take all 32 registers, and the message words are memory operands.
template <int G>
  requires(G == 1 || G == 2)
[[gnu::always_inline]] inline void hash_groups(const std::uint8_t* const* inputs,
                                               std::size_t blocks, const std::uint32_t key[8],
                                               std::uint64_t counter, bool increment_counter,
                                               std::uint8_t flags, std::uint8_t flags_start,
                                               std::uint8_t flags_end, std::uint8_t* out) {
  V h[G][16];
  V counter_low[G];
  V counter_high[G];
  for (int g = 0; g < G; ++g) {
    for (int i = 0; i < 8; ++i) h[g][i] = splat(key[i]);
    counter_vectors(counter + (increment_counter ? 16u * g : 0), increment_counter, counter_low[g],
                    counter_high[g]);
  }
  std::uint8_t block_flags = flags | flags_start;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags |= flags_end;
    V m[G][16];
    V v[G][16];
    for (int g = 0; g < G; ++g) {
      load_message(inputs + 16 * g, b * kBlockLen, m[g]);
      for (int i = 0; i < 8; ++i) v[g][i] = h[g][i];
      for (int i = 0; i < 4; ++i) v[g][8 + i] = splat(kIv[i]);
      v[g][12] = counter_low[g];
      v[g][13] = counter_high[g];
      v[g][14] = splat(kBlockLen);
      v[g][15] = splat(block_flags);
    }
    seven_rounds([&](auto r) __attribute__((always_inline)) {
      round_fn<r>(v[0], m[0]);
      if constexpr (G > 1) round_fn<r>(v[1], m[1]);
    });
    for (int g = 0; g < G; ++g) {
      for (int i = 0; i < 8; ++i) h[g][i] = xor_(v[g][i], v[g][i + 8]);
    }
    block_flags = flags;
  }
  for (int g = 0; g < G; ++g) {
    // Transposing back needs sixteen rows; the upper eight are don't-cares.
    for (int i = 8; i < 16; ++i) h[g][i] = _mm512_setzero_si512();
    transpose16(h[g]);
    for (int lane = 0; lane < 16; ++lane) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 512 * g + 32 * lane),
                          _mm512_castsi512_si256(h[g][lane]));
    }
  }
}

}  // namespace

void hash_many_16(const std::uint8_t* const* inputs, std::size_t blocks,
                  const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                  std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                  std::uint8_t* out) {
  hash_groups<1>(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end,
                 out);
}

void hash_many_32(const std::uint8_t* const* inputs, std::size_t blocks,
                  const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                  std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                  std::uint8_t* out) {
  hash_groups<2>(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end,
                 out);
}

// Up to four inputs, row-wise.
namespace {

struct MessageOps512 {
  using V = __m512i;
  template <int Imm>
  static V pick(V x, V y) {
    return _mm512_castps_si512(
        _mm512_shuffle_ps(_mm512_castsi512_ps(x), _mm512_castsi512_ps(y), Imm));
  }
  template <int Imm>
  static V order(V x) {
    return _mm512_shuffle_epi32(x, static_cast<_MM_PERM_ENUM>(Imm));
  }
  template <int Mask>
  static V blend(V x, V y) {
    return _mm512_mask_blend_epi32(Mask * 0x1111, x, y);
  }
  static V unpacklo(V x, V y) { return _mm512_unpacklo_epi32(x, y); }
  static V unpackhi(V x, V y) { return _mm512_unpackhi_epi32(x, y); }
};

// Four inputs' message, one per 128-bit lane.
using RowMessage = rows::RowMessage<MessageOps512>;

inline RowMessage load_message(const std::uint8_t* const lanes[4], std::size_t at) {
  // Quarter k of the block: words 4k to 4k + 3 of every input.
  auto quarter = [&](std::size_t k) {
    auto part = [&](int lane) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[lane] + at + 16 * k));
    };
    V v = _mm512_castsi128_si512(part(0));
    v = _mm512_inserti32x4(v, part(1), 1);
    v = _mm512_inserti32x4(v, part(2), 2);
    return _mm512_inserti32x4(v, part(3), 3);
  };
  return RowMessage::from_quarters(quarter(0), quarter(1), quarter(2), quarter(3));
}

struct Rows {
  V a, b, c, d;

  [[gnu::always_inline]] void mix(V m1, V m2) {
    a = add(with_message(a, m1, add), b);
    d = _mm512_ror_epi32(xor_(d, a), 16);
    c = add(c, d);
    b = _mm512_ror_epi32(xor_(b, c), 12);
    a = add(with_message(a, m2, add), b);
    d = _mm512_ror_epi32(xor_(d, a), 8);
    c = add(c, d);
    b = _mm512_ror_epi32(xor_(b, c), 7);
  }
  // Lines the diagonals up in the columns' place. Row b, the last one
  // written, stays where it is and a, c and d move around it: their shuffles
  // then run while b is still being computed, off the chain of mixes. Lane
  // i does the diagonal mix (i + 3) % 4.
  [[gnu::always_inline]] void diagonalize() {
    a = _mm512_shuffle_epi32(a, static_cast<_MM_PERM_ENUM>(_MM_SHUFFLE(2, 1, 0, 3)));
    c = _mm512_shuffle_epi32(c, static_cast<_MM_PERM_ENUM>(_MM_SHUFFLE(0, 3, 2, 1)));
    d = _mm512_shuffle_epi32(d, static_cast<_MM_PERM_ENUM>(_MM_SHUFFLE(1, 0, 3, 2)));
  }
  [[gnu::always_inline]] void undiagonalize() {
    a = _mm512_shuffle_epi32(a, static_cast<_MM_PERM_ENUM>(_MM_SHUFFLE(0, 3, 2, 1)));
    c = _mm512_shuffle_epi32(c, static_cast<_MM_PERM_ENUM>(_MM_SHUFFLE(2, 1, 0, 3)));
    d = _mm512_shuffle_epi32(d, static_cast<_MM_PERM_ENUM>(_MM_SHUFFLE(1, 0, 3, 2)));
  }

  template <int R>
  [[gnu::always_inline]] void round(RowMessage& m) {
    const RowMessage now = m.take_round<R>();
    mix(now.col1, now.col2);
    diagonalize();
    mix(now.diag1, now.diag2);
    undiagonalize();
  }
};

inline V broadcast_row(const std::uint32_t* words) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)));
}

// Chains of four inputs each, their rounds interleaved: every step of a
// chain waits on the one before it, and a second chain's steps run in those
// waits. Spare lanes repeat the last input.
template <int Chains>
[[gnu::always_inline]] inline void hash_rows_wide(const std::uint8_t* const* inputs,
                                                  std::size_t num_inputs, std::size_t blocks,
                                                  const std::uint32_t key[8],
                                                  std::uint64_t counter, bool increment_counter,
                                                  std::uint8_t flags, std::uint8_t flags_start,
                                                  std::uint8_t flags_end, std::uint8_t* out) {
  const std::uint8_t* lanes[4 * Chains];
  fill_lanes(inputs, num_inputs, lanes);
  // The last row without its flags word: counter low, counter high, length.
  // Made in registers: sixteen word stores read back as one vector could
  // not be forwarded and would wait for the stores to reach the cache.
  const V steps = _mm512_maskz_mov_epi64(increment_counter ? 0xFF : 0,
                                         _mm512_setr_epi64(0, 0, 1, 0, 2, 0, 3, 0));
  V counters[Chains];
  V cv_low[Chains];
  V cv_high[Chains];
  for (int g = 0; g < Chains; ++g) {
    const std::uint64_t first = counter + (increment_counter ? 4u * g : 0);
    counters[g] = _mm512_mask_blend_epi64(
        0xAA, _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(first)), steps),
        _mm512_set1_epi64(kBlockLen));
    cv_low[g] = broadcast_row(key);
    cv_high[g] = broadcast_row(key + 4);
  }
  const V iv = broadcast_row(kIv.data());
  std::uint8_t block_flags = flags | flags_start;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags |= flags_end;
    const std::size_t at = b * kBlockLen;
    const V flags_word = _mm512_set1_epi32(block_flags);
    RowMessage m[Chains];
    Rows rows[Chains];
    for (int g = 0; g < Chains; ++g) {
      m[g] = load_message(lanes + 4 * g, at);
      rows[g] = {cv_low[g], cv_high[g], iv, _mm512_mask_mov_epi32(counters[g], 0x8888, flags_word)};
    }
    seven_rounds([&](auto r) __attribute__((always_inline)) {
      rows[0].template round<r>(m[0]);
      if constexpr (Chains > 1) rows[1].template round<r>(m[1]);
    });
    for (int g = 0; g < Chains; ++g) {
      cv_low[g] = xor_(rows[g].a, rows[g].c);
      cv_high[g] = xor_(rows[g].b, rows[g].d);
    }
    block_flags = flags;
  }
  alignas(64) std::uint32_t low[Chains][16];
  alignas(64) std::uint32_t high[Chains][16];
  for (int g = 0; g < Chains; ++g) {
    _mm512_store_si512(low[g], cv_low[g]);
    _mm512_store_si512(high[g], cv_high[g]);
  }
  for (std::size_t i = 0; i < num_inputs; ++i) {
    std::memcpy(out + 32 * i, &low[i / 4][4 * (i % 4)], 16);
    std::memcpy(out + 32 * i + 16, &high[i / 4][4 * (i % 4)], 16);
  }
}

}  // namespace

void hash_few_rows_wide(const std::uint8_t* const* inputs, std::size_t num_inputs,
                        std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                        bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                        std::uint8_t flags_end, std::uint8_t* out) {
  hash_rows_wide<1>(inputs, num_inputs, blocks, key, counter, increment_counter, flags,
                    flags_start, flags_end, out);
}

void hash_eight_rows_wide(const std::uint8_t* const* inputs, std::size_t num_inputs,
                          std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                          bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                          std::uint8_t flags_end, std::uint8_t* out) {
  hash_rows_wide<2>(inputs, num_inputs, blocks, key, counter, increment_counter, flags,
                    flags_start, flags_end, out);
}

}  // namespace tarnel::cas::blake3::detail
