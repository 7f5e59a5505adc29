#pragma once
// The message words of the row-wise kernels, one input per 128-bit lane.
// Only kernel files include this, each passing its own operations, all of
// which stay inside each 128-bit lane:
//   struct MessageOps {
//     using V = ...;
//     template <int Imm> static V pick(V, V);   // shufps: two words of each
//     template <int Imm> static V order(V);     // pshufd
//     template <int Mask> static V blend(V, V); // words in Mask (of 4) from the second
//     static V unpacklo(V, V); static V unpackhi(V, V);  // 32-bit interleaves
//   };

#include <immintrin.h>

namespace tarnel::cas::blake3::detail::rows {

// One round's words: the column mixes' first and second words, then the
// diagonal mixes' (lane i doing diagonal mix (i + 3) % 4). Each round's
// words are the last round's under one fixed permutation, so the next
// round's are made from these by in-lane shuffles, where picking them from
// the whole block each round would take lane-crossing permutes.
template <typename Ops>
struct RowMessage {
  using V = typename Ops::V;
  V col1, col2, diag1, diag2;

  // From quarter k of the block (words 4k to 4k + 3) in quarter[k].
  [[gnu::always_inline]] static RowMessage from_quarters(V q0, V q1, V q2, V q3) {
    // Words 8, 10, 12, 14 and 9, 11, 13, 15 turned to start at 14 and 15.
    return {Ops::template pick<_MM_SHUFFLE(2, 0, 2, 0)>(q0, q1),
            Ops::template pick<_MM_SHUFFLE(3, 1, 3, 1)>(q0, q1),
            Ops::template order<_MM_SHUFFLE(2, 1, 0, 3)>(
                Ops::template pick<_MM_SHUFFLE(2, 0, 2, 0)>(q2, q3)),
            Ops::template order<_MM_SHUFFLE(2, 1, 0, 3)>(
                Ops::template pick<_MM_SHUFFLE(3, 1, 3, 1)>(q2, q3))};
  }

  // The words of the next round. Word w of this round sits in col1 (w even,
  // below 8), col2 (w odd, below 8), diag1 (even, from 8) or diag2 (odd,
  // from 8); the next round takes, in its column and diagonal order, the
  // words 2 3 7 4 | 6 10 0 13 | 15 1 12 9 | 8 11 5 14 of this one.
  [[gnu::always_inline]] RowMessage next() const {
    // col1[1] col1[2] col2[1] col2[3], reordered to 2 3 7 4.
    const V first = Ops::template order<_MM_SHUFFLE(1, 3, 2, 0)>(
        Ops::template pick<_MM_SHUFFLE(3, 1, 2, 1)>(col1, col2));
    // col1[3] col1[0] diag1[2] diag2[3], reordered to 6 10 0 13.
    const V tail = Ops::template blend<0b1000>(diag1, diag2);
    const V second = Ops::template order<_MM_SHUFFLE(3, 1, 2, 0)>(
        Ops::template pick<_MM_SHUFFLE(3, 2, 0, 3)>(col1, tail));
    // diag2[0] col2[0] | diag1[3] diag2[1]: 15 1 12 9.
    const V low_pairs = Ops::unpacklo(diag2, col2);
    const V with_9 = Ops::template blend<0b0010>(diag1, diag2);
    const V third = Ops::template pick<_MM_SHUFFLE(1, 3, 1, 0)>(low_pairs, with_9);
    // diag1[1] diag1[0] diag2[2] col2[2], reordered to 8 11 5 14.
    const V high_pairs = Ops::unpackhi(diag2, col2);
    const V fourth = Ops::template order<_MM_SHUFFLE(1, 3, 2, 0)>(
        Ops::template pick<_MM_SHUFFLE(1, 0, 0, 1)>(diag1, high_pairs));
    return {first, second, third, fourth};
  }

  // Round R's words; the message moves on to the next round's first, off
  // the chain of mixes (round 6, the last, has no next).
  template <int R>
  [[gnu::always_inline]] RowMessage take_round() {
    const RowMessage now = *this;
    advance<R>();
    return now;
  }
  // Moves on from round R's words to the next round's, for a caller that
  // is done with them.
  template <int R>
  [[gnu::always_inline]] void advance() {
    if constexpr (R < 6) *this = next();
  }
};

}  // namespace tarnel::cas::blake3::detail::rows
