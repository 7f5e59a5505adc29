// BC7: one to three subsets of endpoint pairs, each mode with its own
// precision, optional p-bits, a channel rotation and a second index set.
#include <algorithm>
#include <cstring>

#include "app/preview/dds/blocks.h"

namespace tarnel::app::preview::dds {

namespace {

// Field widths in bits, listed in the order decode_bc7 reads them. endpoint_pbits and shared_pbits
// act as flags: one p-bit per endpoint, or one per subset. An alpha_bits of 0 makes the block
// opaque, and a second_index_bits of 0 makes one index set drive colour and alpha alike.
struct Mode {
  unsigned subsets, partition_bits, rotation_bits, selector_bits, colour_bits, alpha_bits;
  unsigned endpoint_pbits, shared_pbits, index_bits, second_index_bits;
};

// Indexed by the number of zero bits before the first set bit. A row has to account for the whole
// block: row 6 takes 7 mode bits, 42 of colour, 14 of alpha, 2 p-bits and 63 of indices, which is
// 128.
constexpr Mode modes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

constexpr std::uint8_t weights2[4] = {0, 21, 43, 64};
constexpr std::uint8_t weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::uint8_t weights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

const std::uint8_t* weights_for(unsigned bits) {
  return bits == 2 ? weights2 : bits == 3 ? weights3 : weights4;
}

// Weights are out of 64, so 0 and 64 return an endpoint exactly, and the 32 rounds to nearest: 0
// and 255 at weight 21 give 5387 >> 6 = 84.
std::uint8_t blend(unsigned e0, unsigned e1, unsigned w) {
  return static_cast<std::uint8_t>(((64 - w) * e0 + w * e1 + 32) >> 6);
}

// A value of `bits` bits widened to 8 by repeating its top bits.
unsigned widen(unsigned v, unsigned bits) {
  // Five bits 10110 (22) become 176, then 176 | 5 = 181. One repeat fills the gap only from 4 bits
  // up; the modes arrive here with 5 to 8.
  v <<= 8 - bits;
  return v | v >> bits;
}


}  // namespace

void decode_bc7(Block block, std::uint8_t* out, std::size_t pitch) {
  Bits bits(block);
  unsigned mode_number = 0;
  while (mode_number < 8 && bits.take(1) == 0) ++mode_number;
  if (mode_number == 8) {
    // No mode bit set: a reserved block, transparent black.
    for (unsigned y = 0; y < 4; ++y) std::memset(out + y * pitch, 0, 16);
    return;
  }
  const Mode& m = modes[mode_number];
  const unsigned partition = bits.take(m.partition_bits);
  const unsigned rotation = bits.take(m.rotation_bits);
  const unsigned selector = bits.take(m.selector_bits);

  // endpoints[subset * 2 + end][channel]
  unsigned endpoints[6][4] = {};
  const unsigned ends = m.subsets * 2;
  // The block stores red for all endpoints, then green, then blue, then alpha, so the channel loop
  // has to be the outer one.
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned e = 0; e < ends; ++e) endpoints[e][c] = bits.take(m.colour_bits);
  for (unsigned e = 0; e < ends; ++e) endpoints[e][3] = m.alpha_bits ? bits.take(m.alpha_bits) : 255;

  unsigned colour_bits = m.colour_bits, alpha_bits = m.alpha_bits;
  if (m.endpoint_pbits || m.shared_pbits) {
    unsigned pbits[6];
    if (m.endpoint_pbits) {
      for (unsigned e = 0; e < ends; ++e) pbits[e] = bits.take(1);
    } else {
      for (unsigned s = 0; s < m.subsets; ++s) pbits[s * 2] = pbits[s * 2 + 1] = bits.take(1);
    }
    // The p-bit becomes the lowest bit of each stored channel, so the precisions must grow by one
    // before widen uses them.
    for (unsigned e = 0; e < ends; ++e) {
      for (unsigned c = 0; c < 3; ++c) endpoints[e][c] = endpoints[e][c] << 1 | pbits[e];
      if (m.alpha_bits) endpoints[e][3] = endpoints[e][3] << 1 | pbits[e];
    }
    ++colour_bits;
    if (m.alpha_bits) ++alpha_bits;
  }
  for (unsigned e = 0; e < ends; ++e) {
    for (unsigned c = 0; c < 3; ++c) endpoints[e][c] = widen(endpoints[e][c], colour_bits);
    if (m.alpha_bits) endpoints[e][3] = widen(endpoints[e][3], alpha_bits);
  }

  // The anchor pixels' indices are a bit shorter.
  bool anchor[16] = {};
  // An anchor's index has a top bit of zero that is not stored. Reading one bit fewer yields the
  // right value and keeps the later reads aligned.
  for (unsigned s = 0; s < m.subsets; ++s) anchor[anchor_of(m.subsets, partition, s)] = true;
  const std::uint8_t* subsets = partition_row(m.subsets, partition);
  unsigned primary[16], second[16] = {};
  for (unsigned i = 0; i < 16; ++i) primary[i] = bits.take(m.index_bits - (anchor[i] ? 1 : 0));
  if (m.second_index_bits)
    for (unsigned i = 0; i < 16; ++i) second[i] = bits.take(m.second_index_bits - (i == 0 ? 1 : 0));

  // With two index sets, the selector says which one the colour takes.
  const unsigned colour_index_bits = m.second_index_bits && selector ? m.second_index_bits : m.index_bits;
  // In mode 4 (2 and 3 index bits) a selector of 0 gives colour 2 bits and alpha 3; a selector of
  // 1 swaps them. The weight tables must follow the same choice as the indices below.
  const unsigned alpha_index_bits = m.second_index_bits && !selector ? m.second_index_bits : m.index_bits;
  const std::uint8_t* colour_weights = weights_for(colour_index_bits);
  const std::uint8_t* alpha_weights = weights_for(alpha_index_bits);
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned s = subsets[i];
    const unsigned* e0 = endpoints[s * 2];
    const unsigned* e1 = endpoints[s * 2 + 1];
    unsigned colour_index = primary[i], alpha_index = primary[i];
    if (m.second_index_bits) {
      colour_index = selector ? second[i] : primary[i];
      alpha_index = selector ? primary[i] : second[i];
    }
    std::uint8_t px[4];
    for (unsigned c = 0; c < 3; ++c) px[c] = blend(e0[c], e1[c], colour_weights[colour_index]);
    px[3] = m.alpha_bits ? blend(e0[3], e1[3], alpha_weights[alpha_index]) : 255;
    // Rotation 1, 2 or 3 trades alpha with red, green or blue. It has to follow both blends,
    // because the stored channels were interpolated with their own index sets.
    if (rotation) std::swap(px[3], px[rotation - 1]);
    std::memcpy(out + (i / 4) * pitch + (i % 4) * 4, px, 4);
  }
}

}  // namespace tarnel::app::preview::dds
