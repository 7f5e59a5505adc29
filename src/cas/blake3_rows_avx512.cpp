// Row-wise BLAKE3 compression of up to four inputs in 512-bit vectors: each
// input's four state rows sit in one 128-bit quarter of four vectors, so a
// single chain of mixes serves all four inputs, and AVX-512F rotates a word
// in one instruction where AVX2 needs two shifts and an or. The message words
// of a round are picked for two inputs at once by one two-source permute.

// GCC 12's AVX-512 intrinsics start from a deliberately undefined vector,
// which its uninitialised-value warnings report once inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "cas/blake3_impl.h"

namespace tarnel::cas::blake3::detail {
namespace {

using V = __m512i;

inline V add(V a, V b) { return _mm512_add_epi32(a, b); }
inline V xor_(V a, V b) { return _mm512_xor_si512(a, b); }

// Two inputs' message: words 0-7 of the first and of the second input, then
// words 8-15 of both.
struct PairMessage {
  V low;
  V high;

  static PairMessage load(const std::uint8_t* first, const std::uint8_t* second) {
    auto half = [](const std::uint8_t* a, const std::uint8_t* b) {
      return _mm512_inserti64x4(
          _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a))),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), 1);
    };
    return {half(first, second), half(first + 32, second + 32)};
  }
};

// The permute index that gathers, for both inputs of a PairMessage, the
// eight words listed: the first input's in the low half, the second's in the
// high half.
template <int W0, int W1, int W2, int W3, int W4, int W5, int W6, int W7>
inline V pair_index() {
  // Word w of the first input is entry w (w < 8) or w + 8; of the second,
  // entry w + 8 or w + 16.
  constexpr auto first = [](int w) { return w < 8 ? w : w + 8; };
  constexpr auto second = [](int w) { return w < 8 ? w + 8 : w + 16; };
  return _mm512_setr_epi32(first(W0), first(W1), first(W2), first(W3), first(W4), first(W5),
                           first(W6), first(W7), second(W0), second(W1), second(W2), second(W3),
                           second(W4), second(W5), second(W6), second(W7));
}

template <int R>
struct RoundIndex {
  static constexpr const std::uint8_t* s = kMsgSchedule[R];
  static V columns() { return pair_index<s[0], s[2], s[4], s[6], s[1], s[3], s[5], s[7]>(); }
  static V diagonals() {
    // Lane i does diagonal mix (i + 3) % 4.
    return pair_index<s[14], s[8], s[10], s[12], s[15], s[9], s[11], s[13]>();
  }
};

// From two inputs' picks (first input's mix words one and two, then the
// second's) of each pair, the four inputs' first words and second words.
inline void gather_four(V pair01, V pair23, V& first_words, V& second_words) {
  first_words = _mm512_shuffle_i64x2(pair01, pair23, 0x88);
  second_words = _mm512_shuffle_i64x2(pair01, pair23, 0xDD);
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
  [[gnu::always_inline]] void round(const PairMessage& m01, const PairMessage& m23) {
    V col1, col2, diag1, diag2;
    const V columns = RoundIndex<R>::columns();
    gather_four(_mm512_permutex2var_epi32(m01.low, columns, m01.high),
                _mm512_permutex2var_epi32(m23.low, columns, m23.high), col1, col2);
    const V diagonals = RoundIndex<R>::diagonals();
    gather_four(_mm512_permutex2var_epi32(m01.low, diagonals, m01.high),
                _mm512_permutex2var_epi32(m23.low, diagonals, m23.high), diag1, diag2);
    mix(col1, col2);
    diagonalize();
    mix(diag1, diag2);
    undiagonalize();
  }
};

inline V broadcast_row(const std::uint32_t* words) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)));
}

}  // namespace

void hash_few_rows_wide(const std::uint8_t* const* inputs, std::size_t num_inputs,
                        std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                        bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                        std::uint8_t flags_end, std::uint8_t* out) {
  // Spare lanes repeat the last input; their results are dropped.
  const std::uint8_t* lanes[4];
  for (std::size_t i = 0; i < 4; ++i) lanes[i] = inputs[i < num_inputs ? i : num_inputs - 1];
  // The last row without its flags word: counter low, counter high, length.
  alignas(64) std::uint32_t counter_words[16];
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t c = counter + (increment_counter ? i : 0);
    counter_words[4 * i] = static_cast<std::uint32_t>(c);
    counter_words[4 * i + 1] = static_cast<std::uint32_t>(c >> 32);
    counter_words[4 * i + 2] = kBlockLen;
    counter_words[4 * i + 3] = 0;
  }
  const V counters = _mm512_load_si512(counter_words);
  const V iv = broadcast_row(kIv.data());
  V cv_low = broadcast_row(key);
  V cv_high = broadcast_row(key + 4);
  std::uint8_t block_flags = flags | flags_start;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags |= flags_end;
    const std::size_t at = b * kBlockLen;
    const PairMessage m01 = PairMessage::load(lanes[0] + at, lanes[1] + at);
    const PairMessage m23 = PairMessage::load(lanes[2] + at, lanes[3] + at);
    Rows rows{cv_low, cv_high, iv,
              _mm512_mask_mov_epi32(counters, 0x8888, _mm512_set1_epi32(block_flags))};
    rows.round<0>(m01, m23);
    rows.round<1>(m01, m23);
    rows.round<2>(m01, m23);
    rows.round<3>(m01, m23);
    rows.round<4>(m01, m23);
    rows.round<5>(m01, m23);
    rows.round<6>(m01, m23);
    cv_low = xor_(rows.a, rows.c);
    cv_high = xor_(rows.b, rows.d);
    block_flags = flags;
  }
  alignas(64) std::uint32_t low[16];
  alignas(64) std::uint32_t high[16];
  _mm512_store_si512(low, cv_low);
  _mm512_store_si512(high, cv_high);
  for (std::size_t i = 0; i < num_inputs; ++i) {
    std::memcpy(out + 32 * i, low + 4 * i, 16);
    std::memcpy(out + 32 * i + 16, high + 4 * i, 16);
  }
}

}  // namespace tarnel::cas::blake3::detail
