// BC1 to BC5: two-colour blocks with two-bit indices, and two-value blocks
// with three-bit indices.
#include <algorithm>
#include <cstring>

#include "app/preview/dds/blocks.h"

namespace tarnel::app::preview::dds {

namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};

// Block data is little-endian; putting the bytes together one by one works on any host and at any
// alignment.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

Rgba from_565(std::uint16_t v) {
  const unsigned r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
  // The top bits are repeated in the low ones so that the range stays full: 31 becomes 248 | 7 =
  // 255, and 0 stays 0.
  return {static_cast<std::uint8_t>(r << 3 | r >> 2), static_cast<std::uint8_t>(g << 2 | g >> 4),
          static_cast<std::uint8_t>(b << 3 | b >> 2), 255};
}

// Two parts `a` to one part `b`, rounded: third(255, 0) is 170 and third(0, 255) is 85. Swapping
// the arguments gives the other step.
std::uint8_t third(unsigned a, unsigned b) { return static_cast<std::uint8_t>((2 * a + b + 1) / 3); }
std::uint8_t half(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a + b + 1) / 2); }

// The four colours of a colour block; `four` forces the four-colour form
// (BC2 and BC3 have no transparent colour).
void palette(const std::uint8_t* p, bool four, Rgba colours[4]) {
  const std::uint16_t c0 = le16(p), c1 = le16(p + 2);
  colours[0] = from_565(c0);
  colours[1] = from_565(c1);
  const Rgba& a = colours[0];
  const Rgba& b = colours[1];
  // The raw 16-bit values are compared, not the expanded colours; their order in the block is what
  // selects the form.
  if (four || c0 > c1) {
    colours[2] = {third(a.r, b.r), third(a.g, b.g), third(a.b, b.b), 255};
    colours[3] = {third(b.r, a.r), third(b.g, a.g), third(b.b, a.b), 255};
  } else {
    colours[2] = {half(a.r, b.r), half(a.g, b.g), half(a.b, b.b), 255};
    // Index 3 is transparent black in this form, the only case where a colour block writes an
    // alpha other than 255.
    colours[3] = {0, 0, 0, 0};
  }
}

void colour_block(const std::uint8_t* p, bool four, std::uint8_t* out, std::size_t pitch) {
  Rgba colours[4];
  palette(p, four, colours);
  const std::uint32_t indices = le32(p + 4);
  for (unsigned i = 0; i < 16; ++i) {
    // Texel 0 uses the lowest two bits, and texels run row by row, four to a row.
    const Rgba c = colours[indices >> (2 * i) & 3];
    std::uint8_t* o = out + (i / 4) * pitch + (i % 4) * 4;
    o[0] = c.r;
    o[1] = c.g;
    o[2] = c.b;
    o[3] = c.a;
  }
}

// The eight values of a BC3 alpha or BC4 block, as whole bytes.
void byte_ramp(unsigned a0, unsigned a1, std::uint8_t ramp[8]) {
  ramp[0] = static_cast<std::uint8_t>(a0);
  ramp[1] = static_cast<std::uint8_t>(a1);
  if (a0 > a1) {
    // Six steps between the endpoints: 200 and 60 give (6 * 200 + 60 + 3) / 7 = 180 first.
    for (unsigned i = 1; i < 7; ++i) ramp[i + 1] = static_cast<std::uint8_t>(((7 - i) * a0 + i * a1 + 3) / 7);
  } else {
    // Only four steps here, which frees the last two entries for exact 0 and 255.
    for (unsigned i = 1; i < 5; ++i) ramp[i + 1] = static_cast<std::uint8_t>(((5 - i) * a0 + i * a1 + 2) / 5);
    ramp[6] = 0;
    ramp[7] = 255;
  }
}

std::uint64_t index_bits(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Reads bytes 7 down to 2, so byte 2 ends up lowest. The 48 bits hold sixteen three-bit indices.
  for (int i = 5; i >= 0; --i) v = v << 8 | p[2 + i];
  return v;
}

// The eight values of a BC4 block as floats; signed endpoints are bytes
// in two's complement with -128 read as -127.
void float_ramp(const std::uint8_t* p, bool is_signed, float ramp[8]) {
  int s0 = p[0], s1 = p[1];
  float scale = 255.0f, low = 0.0f;
  if (is_signed) {
    s0 = std::max<int>(static_cast<std::int8_t>(p[0]), -127);
    s1 = std::max<int>(static_cast<std::int8_t>(p[1]), -127);
    scale = 127.0f;
    low = -1.0f;
  }
  const float e0 = s0 / scale, e1 = s1 / scale;
  ramp[0] = e0;
  ramp[1] = e1;
  // Compares the clamped integers, so endpoints -127 and -128 count as equal and take the
  // four-step form below.
  if (s0 > s1) {
    for (int i = 1; i < 7; ++i) ramp[i + 1] = ((7 - i) * e0 + i * e1) / 7.0f;
    return;
  }
  for (int i = 1; i < 5; ++i) ramp[i + 1] = ((5 - i) * e0 + i * e1) / 5.0f;
  ramp[6] = low;
  ramp[7] = 1.0f;
}

// `pitch` and `stride` count floats, not bytes. A stride of 2 leaves the neighbouring channel
// untouched.
void value_block(const std::uint8_t* p, bool is_signed, float* out, std::size_t pitch, unsigned stride) {
  float ramp[8];
  float_ramp(p, is_signed, ramp);
  const std::uint64_t indices = index_bits(p);
  for (unsigned i = 0; i < 16; ++i) out[(i / 4) * pitch + (i % 4) * stride] = ramp[indices >> (3 * i) & 7];
}

}  // namespace

void decode_bc1(Block block, std::uint8_t* out, std::size_t pitch) { colour_block(block.data(), false, out, pitch); }

void decode_bc2(Block block, std::uint8_t* out, std::size_t pitch) {
  // The colours must be written first, because colour_block sets every alpha to 255 and the loop
  // then overwrites it.
  colour_block(block.data() + 8, true, out, pitch);
  for (unsigned i = 0; i < 16; ++i) {
    // Two texels share a byte, the even one in the low half. Times 17 spreads 0 to 15 over 0 to
    // 255.
    const unsigned a = block[i / 2] >> (4 * (i % 2)) & 15;
    out[(i / 4) * pitch + (i % 4) * 4 + 3] = static_cast<std::uint8_t>(a * 17);
  }
}

void decode_bc3(Block block, std::uint8_t* out, std::size_t pitch) {
  // Colour goes first here too, as its alpha is replaced by the ramp values.
  colour_block(block.data() + 8, true, out, pitch);
  std::uint8_t ramp[8];
  byte_ramp(block[0], block[1], ramp);
  const std::uint64_t indices = index_bits(block.data());
  for (unsigned i = 0; i < 16; ++i) out[(i / 4) * pitch + (i % 4) * 4 + 3] = ramp[indices >> (3 * i) & 7];
}

void decode_bc4(Block block, float* out, std::size_t pitch, bool is_signed) {
  value_block(block.data(), is_signed, out, pitch, 1);
}

void decode_bc5(Block block, float* out, std::size_t pitch, bool is_signed) {
  value_block(block.data(), is_signed, out, pitch, 2);
  // The second half of the block fills the second float of each pair.
  value_block(block.data() + 8, is_signed, out + 1, pitch, 2);
}

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t{h & 0x8000u} << 16;
  const std::uint32_t exponent = h >> 10 & 0x1f;
  std::uint32_t mantissa = h & 0x3ffu;
  std::uint32_t bits;
  if (exponent == 0x1f) {
    // Keeps the mantissa, so infinity stays infinity and a NaN stays a NaN.
    bits = sign | 0x7f800000u | mantissa << 13;
  } else if (exponent != 0) {
    // 112 is the difference between the exponent biases, 127 - 15: 0x3c00 has exponent 15, which
    // becomes 127, and gives 1.0.
    bits = sign | (exponent + 112) << 23 | mantissa << 13;
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // A subnormal half is a normal float: shift its mantissa up.
    int e = 113;
    // Each shift halves the exponent's worth until the implied leading one sits at bit 10. For
    // 0x0001 that takes ten shifts, so e is 103 and the result is 2^-24.
    while (!(mantissa & 0x400u)) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | static_cast<std::uint32_t>(e) << 23 | (mantissa & 0x3ffu) << 13;
  }
  float f;
  // Copying the bytes reinterprets them without breaking the aliasing rules.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace tarnel::app::preview::dds
