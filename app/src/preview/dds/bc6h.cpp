// BC6H: half-float colour endpoints, one or two regions, in fourteen modes
// that scatter the endpoint bits across the block in their own orders.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "app/preview/dds/blocks.h"

namespace tarnel::app::preview::dds {

namespace {

// The endpoint fields: w (region 0, first), x (region 0, second),
// y and z (region 1), per channel; and the partition number.
enum Field : std::uint8_t { RW, RX, RY, RZ, GW, GX, GY, GZ, BW, BX, BY, BZ, D };

// A run of a field's bits in the block, in stream order from `first` to
// `last` (a reversed run has first > last).
struct Run {
  Field field;
  std::uint8_t first, last;
};

struct Mode {
  unsigned code;       // the mode bits as read, lowest first
  unsigned code_bits;  // 2 or 5
  unsigned regions;
  // When set, x, y and z are stored as signed differences from w.
  bool transformed;
  // The width of w, and of the other endpoints once their differences are added.
  unsigned endpoint_bits;
  unsigned delta_bits[3];
  std::initializer_list<Run> runs;
};

// Each row's runs must stay in stream order, since they are read one after another. In the first
// row 2 code bits and 80 field bits make 82, leaving 46 for the indices: sixteen of three bits,
// less one bit for each of two anchors.
const Mode modes[14] = {
    {0x00, 2, 2, true, 10, {5, 5, 5},
     {{GY, 4, 4}, {BY, 4, 4}, {BZ, 4, 4}, {RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 4}, {GZ, 4, 4},
      {GY, 0, 3}, {GX, 0, 4}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 4}, {BZ, 1, 1}, {BY, 0, 3}, {RY, 0, 4},
      {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3}, {D, 0, 4}}},
    {0x01, 2, 2, true, 7, {6, 6, 6},
     {{GY, 5, 5}, {GZ, 4, 4}, {GZ, 5, 5}, {RW, 0, 6}, {BZ, 0, 0}, {BZ, 1, 1}, {BY, 4, 4}, {GW, 0, 6},
      {BY, 5, 5}, {BZ, 2, 2}, {GY, 4, 4}, {BW, 0, 6}, {BZ, 3, 3}, {BZ, 5, 5}, {BZ, 4, 4}, {RX, 0, 5},
      {GY, 0, 3}, {GX, 0, 5}, {GZ, 0, 3}, {BX, 0, 5}, {BY, 0, 3}, {RY, 0, 5}, {RZ, 0, 5}, {D, 0, 4}}},
    {0x02, 5, 2, true, 11, {5, 4, 4},
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 4}, {RW, 10, 10}, {GY, 0, 3}, {GX, 0, 3}, {GW, 10, 10},
      {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 3}, {BW, 10, 10}, {BZ, 1, 1}, {BY, 0, 3}, {RY, 0, 4}, {BZ, 2, 2},
      {RZ, 0, 4}, {BZ, 3, 3}, {D, 0, 4}}},
    {0x06, 5, 2, true, 11, {4, 5, 4},
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 3}, {RW, 10, 10}, {GZ, 4, 4}, {GY, 0, 3}, {GX, 0, 4},
      {GW, 10, 10}, {GZ, 0, 3}, {BX, 0, 3}, {BW, 10, 10}, {BZ, 1, 1}, {BY, 0, 3}, {RY, 0, 3}, {BZ, 0, 0},
      {BZ, 2, 2}, {RZ, 0, 3}, {GY, 4, 4}, {BZ, 3, 3}, {D, 0, 4}}},
    {0x0a, 5, 2, true, 11, {4, 4, 5},
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 3}, {RW, 10, 10}, {BY, 4, 4}, {GY, 0, 3}, {GX, 0, 3},
      {GW, 10, 10}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 4}, {BW, 10, 10}, {BY, 0, 3}, {RY, 0, 3}, {BZ, 1, 1},
      {BZ, 2, 2}, {RZ, 0, 3}, {BZ, 4, 4}, {BZ, 3, 3}, {D, 0, 4}}},
    {0x0e, 5, 2, true, 9, {5, 5, 5},
     {{RW, 0, 8}, {BY, 4, 4}, {GW, 0, 8}, {GY, 4, 4}, {BW, 0, 8}, {BZ, 4, 4}, {RX, 0, 4}, {GZ, 4, 4},
      {GY, 0, 3}, {GX, 0, 4}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 4}, {BZ, 1, 1}, {BY, 0, 3}, {RY, 0, 4},
      {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3}, {D, 0, 4}}},
    {0x12, 5, 2, true, 8, {6, 5, 5},
     {{RW, 0, 7}, {GZ, 4, 4}, {BY, 4, 4}, {GW, 0, 7}, {BZ, 2, 2}, {GY, 4, 4}, {BW, 0, 7}, {BZ, 3, 3},
      {BZ, 4, 4}, {RX, 0, 5}, {GY, 0, 3}, {GX, 0, 4}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 4}, {BZ, 1, 1},
      {BY, 0, 3}, {RY, 0, 5}, {RZ, 0, 5}, {D, 0, 4}}},
    {0x16, 5, 2, true, 8, {5, 6, 5},
     {{RW, 0, 7}, {BZ, 0, 0}, {BY, 4, 4}, {GW, 0, 7}, {GY, 5, 5}, {GY, 4, 4}, {BW, 0, 7}, {GZ, 5, 5},
      {BZ, 4, 4}, {RX, 0, 4}, {GZ, 4, 4}, {GY, 0, 3}, {GX, 0, 5}, {GZ, 0, 3}, {BX, 0, 4}, {BZ, 1, 1},
      {BY, 0, 3}, {RY, 0, 4}, {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3}, {D, 0, 4}}},
    {0x1a, 5, 2, true, 8, {5, 5, 6},
     {{RW, 0, 7}, {BZ, 1, 1}, {BY, 4, 4}, {GW, 0, 7}, {BY, 5, 5}, {GY, 4, 4}, {BW, 0, 7}, {BZ, 5, 5},
      {BZ, 4, 4}, {RX, 0, 4}, {GZ, 4, 4}, {GY, 0, 3}, {GX, 0, 4}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 5},
      {BY, 0, 3}, {RY, 0, 4}, {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3}, {D, 0, 4}}},
    {0x1e, 5, 2, false, 6, {6, 6, 6},
     {{RW, 0, 5}, {GZ, 4, 4}, {BZ, 0, 0}, {BZ, 1, 1}, {BY, 4, 4}, {GW, 0, 5}, {GY, 5, 5}, {BY, 5, 5},
      {BZ, 2, 2}, {GY, 4, 4}, {BW, 0, 5}, {GZ, 5, 5}, {BZ, 3, 3}, {BZ, 5, 5}, {BZ, 4, 4}, {RX, 0, 5},
      {GY, 0, 3}, {GX, 0, 5}, {GZ, 0, 3}, {BX, 0, 5}, {BY, 0, 3}, {RY, 0, 5}, {RZ, 0, 5}, {D, 0, 4}}},
    {0x03, 5, 1, false, 10, {10, 10, 10},
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 9}, {GX, 0, 9}, {BX, 0, 9}}},
    {0x07, 5, 1, true, 11, {9, 9, 9},
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 8}, {RW, 10, 10}, {GX, 0, 8}, {GW, 10, 10}, {BX, 0, 8},
      {BW, 10, 10}}},
    {0x0b, 5, 1, true, 12, {8, 8, 8},
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 7}, {RW, 11, 10}, {GX, 0, 7}, {GW, 11, 10}, {BX, 0, 7},
      {BW, 11, 10}}},
    {0x0f, 5, 1, true, 16, {4, 4, 4},
     {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 3}, {RW, 15, 10}, {GX, 0, 3}, {GW, 15, 10}, {BX, 0, 3},
      {BW, 15, 10}}},
};

const Mode* mode_of(Bits& bits) {
  const unsigned low = bits.take(2);
  // 0 and 1 are complete codes; 2 and 3 need three more bits.
  if (low < 2) {
    for (const Mode& m : modes)
      if (m.code_bits == 2 && m.code == low) return &m;
  }
  // With 2 read first and 1 read next, the code is 2 | 1 << 2 = 0x06.
  const unsigned code = low | bits.take(3) << 2;
  for (const Mode& m : modes)
    if (m.code_bits == 5 && m.code == code) return &m;
  // Four five-bit codes have no row: 0x13, 0x17, 0x1b and 0x1f.
  return nullptr;
}

int sign_extend(unsigned v, unsigned bits) {
  // Flipping the sign bit and subtracting it maps five-bit 0x1f to 15 - 16 = -1 and 0x0f to 31 -
  // 16 = 15. `v` must have no bits set above the given width.
  const unsigned sign = 1u << (bits - 1);
  return static_cast<int>((v ^ sign)) - static_cast<int>(sign);
}

int unquantize(int v, unsigned bits, bool is_signed) {
  if (!is_signed) {
    if (bits >= 15) return v;
    if (v == 0) return 0;
    // The two ends are pinned so that the full range is reached; values between them scale to the
    // middle of their step. With 10 bits, 512 becomes 32800.
    if (v == (1 << bits) - 1) return 0xffff;
    return ((v << 16) + 0x8000) >> bits;
  }
  if (bits >= 16) return v;
  const bool negative = v < 0;
  int m = negative ? -v : v;
  if (m == 0) {
    m = 0;
  } else if (m >= (1 << (bits - 1)) - 1) {
    m = 0x7fff;
  } else {
    m = ((m << 15) + 0x4000) >> (bits - 1);
  }
  return negative ? -m : m;
}

// An interpolated value back to the bits of a half float.
std::uint16_t finish(int v, bool is_signed) {
  // Scales so that the largest input, 0xffff, becomes 0x7bff, the largest finite half; no result
  // is an infinity or a NaN.
  if (!is_signed) return static_cast<std::uint16_t>((v * 31) >> 6);
  const int m = v < 0 ? ((-v) * 31) >> 5 : (v * 31) >> 5;
  // Halves store sign and magnitude, so the sign is put back as bit 15 rather than by negating. A
  // magnitude of 0x7fff also ends at 0x7bff.
  return static_cast<std::uint16_t>(v < 0 ? (m | 0x8000) : m);
}

// Weights of the second endpoint in 64ths, for three-bit and then four-bit indices.
constexpr std::uint8_t weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::uint8_t weights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

}  // namespace

// Writes three floats per texel. `pitch` counts floats, so each row needs room for 12.
void decode_bc6h(Block block, float* out, std::size_t pitch, bool is_signed) {
  Bits bits(block);
  // The reader only moves forward, so mode, endpoint fields and indices must be taken in this
  // order.
  const Mode* m = mode_of(bits);
  if (m == nullptr) {
    // The reserved modes decode to black.
    for (unsigned y = 0; y < 4; ++y) std::fill_n(out + y * pitch, 12, 0.0f);
    return;
  }
  // Starts at zero because the runs are merged in with OR, and a mode with one region never fills
  // y, z or the partition.
  unsigned fields[13] = {};
  for (const Run& run : m->runs) {
    const int step = run.first <= run.last ? 1 : -1;
    for (int b = run.first;; b += step) {
      fields[run.field] |= bits.take(1) << b;
      // Tested after the bit is taken, so both ends of a run are included and a one-bit run reads
      // once. A run from 11 to 10 puts its first bit at position 11.
      if (b == run.last) break;
    }
  }
  const unsigned partition = fields[D];
  const unsigned eb = m->endpoint_bits;
  const unsigned mask = (1u << eb) - 1;
  // ends[end][channel] for the four endpoints w, x, y, z.
  int ends[4][3];
  for (unsigned c = 0; c < 3; ++c) {
    // Relies on the order of Field: four entries per channel, so channel 1 starts at GW.
    const unsigned* f = fields + c * 4;
    const unsigned db = m->delta_bits[c];
    unsigned raw[4] = {f[0], f[1], f[2], f[3]};
    for (unsigned e = 0; e < 4; ++e) {
      int v;
      if (e == 0 || !m->transformed) {
        v = static_cast<int>(raw[e] & mask);
        // Without the transform the signed endpoints all have the full width; with it, only w
        // comes here.
        if (is_signed) v = sign_extend(static_cast<unsigned>(v), e == 0 ? eb : (m->transformed ? db : eb));
      } else {
        const int delta = sign_extend(raw[e] & ((1u << db) - 1), db);
        // The sum wraps within the endpoint's width: with 10 bits, 1020 plus a difference of 5
        // gives 1.
        v = static_cast<int>((static_cast<unsigned>(static_cast<int>(raw[0]) + delta)) & mask);
        if (is_signed) v = sign_extend(static_cast<unsigned>(v), eb);
      }
      // Widening comes after the differences are added, since they are in the stored, narrow
      // units.
      ends[e][c] = unquantize(v, eb, is_signed);
    }
  }
  const unsigned index_bits = m->regions == 2 ? 3 : 4;
  const std::uint8_t* weights = m->regions == 2 ? weights3 : weights4;
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned region = m->regions == 2 ? subset_of(2, partition, i) : 0;
    // Texel 0 anchors the first region, and a second region has an anchor of its own.
    const bool anchor = i == 0 || (m->regions == 2 && i == anchor_of(2, partition, 1));
    // An anchor's top index bit is not stored and counts as 0, so it takes one bit fewer. Reading
    // the full width there would shift every later index.
    const unsigned w = weights[bits.take(index_bits - (anchor ? 1 : 0))];
    float* o = out + (i / 4) * pitch + (i % 4) * 3;
    for (unsigned c = 0; c < 3; ++c) {
      const int a = ends[region * 2][c], b = ends[region * 2 + 1][c];
      // The added 32 rounds the 64ths: endpoints 0 and 6400 at weight 9 give (57600 + 32) >> 6 =
      // 900.
      const int v = (a * static_cast<int>(64 - w) + b * static_cast<int>(w) + 32) >> 6;
      o[c] = half_to_float(finish(v, is_signed));
    }
  }
}

}  // namespace tarnel::app::preview::dds
