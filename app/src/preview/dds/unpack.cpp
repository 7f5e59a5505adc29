/*
 * Decodes one level of a DDS file into a Texture of 8-bit or float samples. read runs the whole
 * path: header, choice of level, then unpack, which checks peak memory and data length before
 * handing over to the function for that kind. The block and mask functions index the data without
 * checks of their own, so they rely on unpack having run those tests. Block formats are decoded
 * into a small tile first, so that levels whose sides are not multiples of 4 can be trimmed.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "app/preview/dds/blocks.h"
#include "app/preview/dds/read.h"

namespace tarnel::app::preview::dds {

namespace {

// Has to agree with the block sizes in level_size, because unpack checks the data against those
// and each_block steps by these.
unsigned block_bytes(Kind k) { return k == Kind::BC1 || k == Kind::BC4 ? 8 : 16; }

template <class Sample>
std::optional<std::vector<Sample>> blank(std::uint32_t w, std::uint32_t h, unsigned channels) {
  const std::uint64_t n = std::uint64_t{w} * h * channels;
  // Dividing the limit avoids multiplying n by the sample size. This bounds one buffer;
  // decoded_bytes bounds what a kind holds together.
  if (n > allocation_limit / sizeof(Sample)) return std::nullopt;
  return std::vector<Sample>(static_cast<std::size_t>(n));
}

// Runs a block decoder over the level, copying each 4 x 4 block into a
// plane of `per_pixel` values a pixel and dropping what lies past the edges.
template <class Sample, class Decode>
void each_block(const Surface& s, const Level& lv, Bytes data, std::vector<Sample>& plane, unsigned per_pixel,
                Decode decode) {
  const std::uint32_t across = (lv.width + 3) / 4;
  const std::uint32_t down = (lv.height + 3) / 4;
  const unsigned size = block_bytes(s.kind);
  // Room for up to four values a pixel; a larger per_pixel would overrun it.
  Sample tile[16 * 4];
  for (std::uint32_t by = 0; by < down; ++by) {
    for (std::uint32_t bx = 0; bx < across; ++bx) {
      const std::size_t at = (std::size_t{by} * across + bx) * size;
      decode(data.subspan(at, size), tile, std::size_t{4} * per_pixel);
      // At a width of 6 there are two blocks across, and the second keeps 6 - 4 = 2 columns.
      // Without the trim the copy would run into the next row, or past the plane in the last one.
      const std::uint32_t rows = std::min<std::uint32_t>(4, lv.height - by * 4);
      const std::uint32_t cols = std::min<std::uint32_t>(4, lv.width - bx * 4);
      for (std::uint32_t y = 0; y < rows; ++y) {
        // The plane has no row padding, so the position is counted in pixels of lv.width and
        // scaled by per_pixel at the end.
        Sample* out = plane.data() + ((std::size_t{by} * 4 + y) * lv.width + bx * 4) * per_pixel;
        std::copy_n(tile + y * 4 * per_pixel, cols * per_pixel, out);
      }
    }
  }
}

// Adding 0.5 turns the truncating cast into rounding: 0.5 gives 128. The clamp must come first, as
// a float outside the byte's range cannot be converted.
std::uint8_t unit_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

std::optional<Texture> colour_blocks(const Surface& s, const Level& lv, Bytes data) {
  auto rgba = blank<std::uint8_t>(lv.width, lv.height, 4);
  if (!rgba) return std::nullopt;
  // BC7 is the fallback, so another kind routed here would be decoded as BC7 unless it gets its
  // own branch.
  auto decode = s.kind == Kind::BC1 ? decode_bc1 : s.kind == Kind::BC2 ? decode_bc2 : s.kind == Kind::BC3 ? decode_bc3 : decode_bc7;
  each_block(s, lv, data, *rgba, 4, decode);
  return Texture{lv.width, lv.height, 4, std::move(*rgba)};
}

std::optional<Texture> bc4(const Surface& s, const Level& lv, Bytes data) {
  auto values = blank<float>(lv.width, lv.height, 1);
  auto grey = blank<std::uint8_t>(lv.width, lv.height, 2);
  if (!values || !grey) return std::nullopt;
  each_block(s, lv, data, *values, 1, [&](Block b, float* o, std::size_t p) { decode_bc4(b, o, p, s.is_signed); });
  // Signed values are moved from [-1, 1] to [0, 1], so a signed 0 becomes mid grey, 128.
  for (std::size_t i = 0; i < values->size(); ++i) {
    const float v = (*values)[i];
    (*grey)[i * 2] = unit_byte(s.is_signed ? v * 0.5f + 0.5f : v);
    (*grey)[i * 2 + 1] = 255;
  }
  return Texture{lv.width, lv.height, 2, std::move(*grey)};
}

// A two-channel normal map, its blue channel rebuilt from red and green.
std::optional<Texture> bc5(const Surface& s, const Level& lv, Bytes data) {
  auto pairs = blank<float>(lv.width, lv.height, 2);
  auto rgba = blank<std::uint8_t>(lv.width, lv.height, 4);
  if (!pairs || !rgba) return std::nullopt;
  each_block(s, lv, data, *pairs, 2, [&](Block b, float* o, std::size_t p) { decode_bc5(b, o, p, s.is_signed); });
  for (std::size_t i = 0, n = pairs->size() / 2; i < n; ++i) {
    float x = (*pairs)[i * 2], y = (*pairs)[i * 2 + 1];
    // The rebuild needs components in [-1, 1]; signed data already has them, while an unsigned 0.5
    // becomes 0.
    if (!s.is_signed) {
      x = 2 * x - 1;
      y = 2 * y - 1;
    }
    // Takes the normal to have length 1. Red and green can be too long for that (1 and 1 leave
    // -1), and the max keeps the root from becoming NaN. Both at 0 give z = 1, stored as 128, 128,
    // 255.
    const float z = std::sqrt(std::max(0.0f, 1 - x * x - y * y));
    std::uint8_t* o = rgba->data() + i * 4;
    o[0] = unit_byte(x * 0.5f + 0.5f);
    o[1] = unit_byte(y * 0.5f + 0.5f);
    o[2] = unit_byte(z * 0.5f + 0.5f);
    o[3] = 255;
  }
  return Texture{lv.width, lv.height, 4, std::move(*rgba)};
}

std::optional<Texture> bc6h(const Surface& s, const Level& lv, Bytes data) {
  auto rgba = blank<float>(lv.width, lv.height, 4);
  if (!rgba) return std::nullopt;
  const std::uint32_t across = (lv.width + 3) / 4;
  const std::uint32_t down = (lv.height + 3) / 4;
  // each_block copies as many values as it decodes, but here three floats a pixel widen to four,
  // so the loop is written out. The pitch of 12 is 4 pixels of 3 floats.
  float tile[16 * 3];
  for (std::uint32_t by = 0; by < down; ++by) {
    for (std::uint32_t bx = 0; bx < across; ++bx) {
      decode_bc6h(data.subspan((std::size_t{by} * across + bx) * 16, 16), tile, 12, s.is_signed);
      const std::uint32_t rows = std::min<std::uint32_t>(4, lv.height - by * 4);
      const std::uint32_t cols = std::min<std::uint32_t>(4, lv.width - bx * 4);
      for (std::uint32_t y = 0; y < rows; ++y) {
        float* out = rgba->data() + ((std::size_t{by} * 4 + y) * lv.width + bx * 4) * 4;
        for (std::uint32_t x = 0; x < cols; ++x) {
          std::copy_n(tile + (y * 4 + x) * 3, 3, out + x * 4);
          out[x * 4 + 3] = 1.0f;
        }
      }
    }
  }
  return Texture{lv.width, lv.height, 4, std::move(*rgba)};
}

// Scales a field of whatever width to 0..255, rounding down: mask 0xF800 with a field value of 16
// gives 16 * 255 / 31 = 131. The product is 64-bit because a 32-bit field times 255 would
// overflow. An absent channel reads as 255, which is what makes pixels without alpha opaque.
std::uint8_t channel(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 255;
  const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
  return static_cast<std::uint8_t>(std::uint64_t{(value & mask) >> shift} * 255 / (mask >> shift));
}

std::optional<Texture> masked(const Surface& s, const Level& lv, Bytes data) {
  auto rgba = blank<std::uint8_t>(lv.width, lv.height, 4);
  if (!rgba) return std::nullopt;
  const unsigned bytes = s.masks.bit_count / 8;
  const Masks& m = s.masks;
  // Without this, three absent colour channels would each read as 255 and an alpha-only texture
  // would come out white instead of black.
  const bool alpha_only = m.r == 0 && m.g == 0 && m.b == 0;
  for (std::size_t i = 0, n = std::size_t{lv.width} * lv.height; i < n; ++i) {
    std::uint32_t v = 0;
    // Bytes are assembled lowest first; pixels of fewer than four bytes leave the top of v zero.
    // Rows follow each other without padding, as level_size counts them.
    for (unsigned k = 0; k < bytes; ++k) v |= std::uint32_t{data[i * bytes + k]} << (8 * k);
    std::uint8_t* o = rgba->data() + i * 4;
    o[0] = alpha_only ? 0 : channel(v, m.r);
    o[1] = alpha_only ? 0 : channel(v, m.g);
    o[2] = alpha_only ? 0 : channel(v, m.b);
    o[3] = channel(v, m.a);
  }
  return Texture{lv.width, lv.height, 4, std::move(*rgba)};
}

std::optional<Texture> floats(const Surface& s, const Level& lv, Bytes data) {
  const std::size_t n = std::size_t{lv.width} * lv.height * 4;
  auto rgba = blank<float>(lv.width, lv.height, 4);
  if (!rgba) return std::nullopt;
  if (s.kind == Kind::RGBA32F) {
    // n counts samples, not pixels: four bytes each here, two each for halves.
    if (data.size() < n * 4) return std::nullopt;
    std::memcpy(rgba->data(), data.data(), n * 4);
  } else {
    if (data.size() < n * 2) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i)
      (*rgba)[i] = half_to_float(static_cast<std::uint16_t>(data[i * 2] | data[i * 2 + 1] << 8));
  }
  return Texture{lv.width, lv.height, 4, std::move(*rgba)};
}

}  // namespace

// BC4 holds one float and two bytes a pixel (6), BC5 two floats and four bytes (12), and the float
// outputs four floats (16). Change these numbers along with the buffers of the functions above. A
// float level of 8192 x 8192 comes to exactly the limit and is still accepted.
std::uint64_t decoded_bytes(Kind kind, std::uint32_t width, std::uint32_t height) {
  // What each kind holds at once while it is unpacked.
  const unsigned per_pixel = kind == Kind::BC4 ? 6 : kind == Kind::BC5 ? 12
                             : kind == Kind::BC6H || kind == Kind::RGBA16F || kind == Kind::RGBA32F ? 16 : 4;
  return std::uint64_t{width} * height * per_pixel;
}

std::optional<Texture> unpack(const Surface& s, const Level& lv, Bytes data) {
  if (decoded_bytes(s.kind, lv.width, lv.height) > allocation_limit) return std::nullopt;
  const auto size = level_size(s, lv.width, lv.height);
  // Extra bytes are tolerated, missing ones are not.
  if (!size || data.size() < *size) return std::nullopt;
  switch (s.kind) {
    case Kind::BC1:
    case Kind::BC2:
    case Kind::BC3:
    case Kind::BC7: return colour_blocks(s, lv, data);
    case Kind::BC4: return bc4(s, lv, data);
    case Kind::BC5: return bc5(s, lv, data);
    case Kind::BC6H: return bc6h(s, lv, data);
    case Kind::Masked: return masked(s, lv, data);
    case Kind::RGBA16F:
    case Kind::RGBA32F: return floats(s, lv, data);
  }
  return std::nullopt;
}

std::optional<Texture> read(Bytes bytes, std::uint32_t wanted) {
  const auto surface = surface_of(bytes);
  if (!surface) return std::nullopt;
  const auto level = choose_level(*surface, wanted, bytes.size());
  if (!level) return std::nullopt;
  // choose_level has already placed offset and size inside the file, which subspan requires.
  auto texture = unpack(*surface, *level, bytes.subspan(level->offset, level->size));
  if (!texture) return std::nullopt;
  // unpack knows only the chosen level, so the full size is added here.
  texture->top_width = surface->width;
  texture->top_height = surface->height;
  return texture;
}

}  // namespace tarnel::app::preview::dds
