// Row-wise BLAKE3 compression of up to four inputs: the sixteen state words
// of an input as four rows of four, the four mixes of a half-round done at
// once across a row, with the diagonals lined up by rotating rows b, c and
// d. Two inputs share a 256-bit vector, one per 128-bit half, and two such
// vectors run side by side for four inputs. A column-wise kernel spreads
// each input over all of its lanes and pays for the lanes left empty; a lone
// block is still quickest in scalar code, whose mixes are a shorter chain.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "cas/blake3_impl.h"
#include "cas/blake3_row_message.h"

namespace tarnel::cas::blake3::detail {
namespace {

using X = __m128i;
using Y = __m256i;

// Operations on two rows side by side in a 256-bit vector; every one stays
// within its 128-bit half.
struct Ops256 {
  using V = Y;
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  static V rot16(V x) {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                                   2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
  }
  static V rot8(V x) {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,
                                                   1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
  }
  static V rot12(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
  static V rot7(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }
  template <int Imm>
  static V shuffle(V x) {
    return _mm256_shuffle_epi32(x, Imm);
  }
};

inline Y both(X low, X high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }

struct MessageOps256 {
  using V = Y;
  template <int Imm>
  static V pick(V x, V y) {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(x), _mm256_castsi256_ps(y), Imm));
  }
  template <int Imm>
  static V order(V x) {
    return _mm256_shuffle_epi32(x, Imm);
  }
  template <int Mask>
  static V blend(V x, V y) {
    return _mm256_blend_epi32(x, y, Mask | Mask << 4);
  }
  static V unpacklo(V x, V y) { return _mm256_unpacklo_epi32(x, y); }
  static V unpackhi(V x, V y) { return _mm256_unpackhi_epi32(x, y); }
};

// Two inputs' message, one per 128-bit half.
using RowMessage = rows::RowMessage<MessageOps256>;

inline RowMessage load_message(const std::uint8_t* first, const std::uint8_t* second) {
  // Quarter k of the block: words 4k to 4k + 3 of both inputs.
  auto quarter = [&](int k) {
    return both(_mm_loadu_si128(reinterpret_cast<const X*>(first + 16 * k)),
                _mm_loadu_si128(reinterpret_cast<const X*>(second + 16 * k)));
  };
  return RowMessage::from_quarters(quarter(0), quarter(1), quarter(2), quarter(3));
}

template <typename Ops>
struct Rows {
  using V = typename Ops::V;
  V a, b, c, d;

  // Four mixes at once: a += m + b; d = (d ^ a) rotated; c += d; b = (b ^ c)
  // rotated. The first half rotates by 16 and 12, the second by 8 and 7.
  [[gnu::always_inline]] void mix(V m1, V m2) {
    a = Ops::add(with_message(a, m1, Ops::add), b);
    d = Ops::rot16(Ops::xor_(d, a));
    c = Ops::add(c, d);
    b = Ops::rot12(Ops::xor_(b, c));
    a = Ops::add(with_message(a, m2, Ops::add), b);
    d = Ops::rot8(Ops::xor_(d, a));
    c = Ops::add(c, d);
    b = Ops::rot7(Ops::xor_(b, c));
  }
  // Lines the diagonals up in the columns' place. Row b, the last one
  // written, stays where it is and a, c and d move around it: their shuffles
  // then run while b is still being computed, off the chain of mixes. Lane
  // i does the diagonal mix (i + 3) % 4.
  [[gnu::always_inline]] void diagonalize() {
    a = Ops::template shuffle<_MM_SHUFFLE(2, 1, 0, 3)>(a);
    c = Ops::template shuffle<_MM_SHUFFLE(0, 3, 2, 1)>(c);
    d = Ops::template shuffle<_MM_SHUFFLE(1, 0, 3, 2)>(d);
  }
  [[gnu::always_inline]] void undiagonalize() {
    a = Ops::template shuffle<_MM_SHUFFLE(0, 3, 2, 1)>(a);
    c = Ops::template shuffle<_MM_SHUFFLE(2, 1, 0, 3)>(c);
    d = Ops::template shuffle<_MM_SHUFFLE(1, 0, 3, 2)>(d);
  }
  // The two inputs' chaining values: words 0-3 and 4-7 of each.
  void finish(X cv_low[2], X cv_high[2]) const {
    const V low = Ops::xor_(a, c);
    const V high = Ops::xor_(b, d);
    cv_low[0] = _mm256_castsi256_si128(low);
    cv_low[1] = _mm256_extracti128_si256(low, 1);
    cv_high[0] = _mm256_castsi256_si128(high);
    cv_high[1] = _mm256_extracti128_si256(high, 1);
  }
  [[gnu::always_inline]] void round(V col1, V col2, V diag1, V diag2) {
    mix(col1, col2);
    diagonalize();
    mix(diag1, diag2);
    undiagonalize();
  }
};

// The last state row: counter, block length, flags.
inline X counter_row(std::uint64_t counter, std::uint32_t block_len, std::uint32_t flags) {
  return _mm_setr_epi32(static_cast<int>(counter), static_cast<int>(counter >> 32),
                        static_cast<int>(block_len), static_cast<int>(flags));
}

// One round of two inputs. The next round's words are made once this
// round's are used: made first, both rounds' words of both pairs would be
// live through the mixes, more than the sixteen registers hold beside the
// states, and state rows would be spilled on the chain of mixes.
template <int R>
[[gnu::always_inline]] inline void round_two(Rows<Ops256>& rows, RowMessage& m) {
  rows.round(m.col1, m.col2, m.diag1, m.diag2);
  m.advance<R>();
}

template <int R>
[[gnu::always_inline]] inline void round_four(Rows<Ops256>& first, Rows<Ops256>& second,
                                              RowMessage& m01, RowMessage& m23) {
  round_two<R>(first, m01);
  round_two<R>(second, m23);
}

// Two inputs' starting rows: their chaining values, the IV, their counters.
Rows<Ops256> start_rows(const X cv_low[2], const X cv_high[2], X counters0, X counters1) {
  const X iv = _mm_loadu_si128(reinterpret_cast<const X*>(kIv.data()));
  return {both(cv_low[0], cv_low[1]), both(cv_high[0], cv_high[1]), both(iv, iv),
          both(counters0, counters1)};
}

}  // namespace

void hash_few_rows(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                   const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                   std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                   std::uint8_t* out) {
  const std::uint8_t* lanes[4];
  fill_lanes(inputs, num_inputs, lanes);
  const X key_low = _mm_loadu_si128(reinterpret_cast<const X*>(key));
  const X key_high = _mm_loadu_si128(reinterpret_cast<const X*>(key + 4));
  X cv_low[4] = {key_low, key_low, key_low, key_low};
  X cv_high[4] = {key_high, key_high, key_high, key_high};
  std::uint64_t lane_counter[4];
  for (std::size_t i = 0; i < 4; ++i) lane_counter[i] = counter + (increment_counter ? i : 0);
  const bool two_pairs = num_inputs > 2;
  std::uint8_t block_flags = flags | flags_start;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags |= flags_end;
    const std::size_t at = b * kBlockLen;
    X counters[4];
    for (std::size_t i = 0; i < 4; ++i) counters[i] = counter_row(lane_counter[i], kBlockLen, block_flags);
    RowMessage m01 = load_message(lanes[0] + at, lanes[1] + at);
    Rows<Ops256> first = start_rows(cv_low, cv_high, counters[0], counters[1]);
    if (two_pairs) {
      RowMessage m23 = load_message(lanes[2] + at, lanes[3] + at);
      Rows<Ops256> second = start_rows(cv_low + 2, cv_high + 2, counters[2], counters[3]);
      seven_rounds([&](auto r) __attribute__((always_inline)) { round_four<r>(first, second, m01, m23); });
      second.finish(cv_low + 2, cv_high + 2);
    } else {
      seven_rounds([&](auto r) __attribute__((always_inline)) { round_two<r>(first, m01); });
    }
    first.finish(cv_low, cv_high);
    block_flags = flags;
  }
  for (std::size_t i = 0; i < num_inputs; ++i) {
    _mm_storeu_si128(reinterpret_cast<X*>(out + 32 * i), cv_low[i]);
    _mm_storeu_si128(reinterpret_cast<X*>(out + 32 * i + 16), cv_high[i]);
  }
}

}  // namespace tarnel::cas::blake3::detail
