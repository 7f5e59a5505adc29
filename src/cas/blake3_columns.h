#pragma once
// The rounds of the column-wise kernels (4 and 8 lanes): word j of every
// input in one vector, the four mixes of a half-round side by side. Only
// kernel files include this, each passing its own vector operations:
//   struct Ops {
//     using V = ...;
//     static V splat(std::uint32_t);
//     static V add(V, V); static V xor_(V, V);
//     static V rot16(V); static V rot8(V);
//     static V rotate(V, int bits);  // by 12 or 7
//   };

#include <cstddef>
#include <cstdint>

#include "cas/blake3_impl.h"

namespace tarnel::cas::blake3::detail::columns {

// The state words that the four mixes of a half-round take as a, b, c and d:
// the columns, then the diagonals.
struct MixWords {
  int a[4], b[4], c[4], d[4];
};
inline constexpr MixWords kColumns = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}};
inline constexpr MixWords kDiagonals = {{0, 1, 2, 3}, {5, 6, 7, 4}, {10, 11, 8, 9}, {15, 12, 13, 14}};

// Register budget: the sixteen state vectors need all sixteen vector
// registers, so nothing else may stay in one across a round. Message words
// are read as memory operands of the adds (the kernels also keep their
// byte-shuffle masks in memory). A rotation by 12 or 7 bits is two shifts
// and needs a seventeenth register: one c word waits in memory meanwhile
// (the barriers keep it there), so the compiler need not pick its own
// spills: one store and one load instead of several.
template <typename Ops>
[[gnu::always_inline]] inline void rotate_b(typename Ops::V v[16], const MixWords& w, int bits) {
  typename Ops::V parked = v[w.c[0]];
  asm("" : "+m"(parked));
  for (int i = 0; i < 4; ++i) v[w.b[i]] = Ops::rotate(v[w.b[i]], bits);
  asm("" : "+m"(parked));
  v[w.c[0]] = parked;
}

// Half of the four mixes, each step for all four at once so the vector units
// stay busy: a += m + b; d = (d ^ a) rotated; c += d; b = (b ^ c) rotated.
// The first half rotates by 16 and 12, the second by 8 and 7.
template <typename Ops>
[[gnu::always_inline]] inline void half_mix(typename Ops::V v[16], const MixWords& w,
                                            const typename Ops::V m[16],
                                            const std::uint8_t* words, bool first) {
  for (int i = 0; i < 4; ++i) {
    v[w.a[i]] = Ops::add(with_message(v[w.a[i]], m[words[2 * i]], Ops::add), v[w.b[i]]);
  }
  for (int i = 0; i < 4; ++i) {
    auto x = Ops::xor_(v[w.d[i]], v[w.a[i]]);
    v[w.d[i]] = first ? Ops::rot16(x) : Ops::rot8(x);
  }
  for (int i = 0; i < 4; ++i) v[w.c[i]] = Ops::add(v[w.c[i]], v[w.d[i]]);
  for (int i = 0; i < 4; ++i) v[w.b[i]] = Ops::xor_(v[w.b[i]], v[w.c[i]]);
  rotate_b<Ops>(v, w, first ? 12 : 7);
}

template <typename Ops, int R>
[[gnu::always_inline]] inline void round_fn(typename Ops::V v[16], const typename Ops::V m[16]) {
  constexpr const std::uint8_t* s = kMsgSchedule[R];
  half_mix<Ops>(v, kColumns, m, s, true);
  half_mix<Ops>(v, kColumns, m, s + 1, false);
  half_mix<Ops>(v, kDiagonals, m, s + 8, true);
  half_mix<Ops>(v, kDiagonals, m, s + 9, false);
}

// All seven rounds of one block.
template <typename Ops>
[[gnu::always_inline]] inline void rounds(typename Ops::V v[16], const typename Ops::V m[16]) {
  seven_rounds([&](auto r) __attribute__((always_inline)) { round_fn<Ops, r>(v, m); });
}

// Every block of the inputs: h holds the key on entry and the inputs'
// chaining values on return, word j of every input in h[j].
// load_message(offset, m) fills m with the message words at that offset.
template <typename Ops, typename LoadMessage>
[[gnu::always_inline]] inline void compress_blocks(typename Ops::V h[8], typename Ops::V counter_low,
                                                   typename Ops::V counter_high,
                                                   std::size_t blocks, std::uint8_t flags,
                                                   std::uint8_t flags_start, std::uint8_t flags_end,
                                                   LoadMessage load_message) {
  using V = typename Ops::V;
  std::uint8_t block_flags = flags | flags_start;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags |= flags_end;
    V m[16];
    load_message(b * kBlockLen, m);
    V v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
               Ops::splat(kIv[0]), Ops::splat(kIv[1]), Ops::splat(kIv[2]), Ops::splat(kIv[3]),
               counter_low, counter_high, Ops::splat(kBlockLen), Ops::splat(block_flags)};
    rounds<Ops>(v, m);
    for (int i = 0; i < 8; ++i) h[i] = Ops::xor_(v[i], v[i + 8]);
    block_flags = flags;
  }
}

}  // namespace tarnel::cas::blake3::detail::columns
