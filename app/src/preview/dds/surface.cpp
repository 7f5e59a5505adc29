/*
 * Turns a DDS header into a Surface and picks the byte range of one mip level. surface_of learns
 * the pixel layout from a DXGI number, a four-character code or channel masks, then fills in size,
 * depth, level count and data offset itself. choose_level walks the chain from that offset, adding
 * up what level_size gives for the levels it skips. The numbers come from the file, so the running
 * offset is checked for 64-bit overflow and the chosen slice must lie inside the file.
 */
#include "app/preview/dds/surface.h"

#include <algorithm>
#include <cstring>

namespace tarnel::app::preview::dds {

namespace {

constexpr std::uint32_t flag_mipmap_count = 0x20000;
constexpr std::uint32_t pf_alpha_pixels = 0x1;
constexpr std::uint32_t pf_alpha = 0x2;
constexpr std::uint32_t pf_four_cc = 0x4;
constexpr std::uint32_t pf_rgb = 0x40;
constexpr std::uint32_t pf_luminance = 0x20000;
constexpr std::uint32_t caps2_volume = 0x200000;
constexpr unsigned most_levels = 32;

// Does no bounds check: the caller must know that four bytes exist at `at`.
std::uint32_t le32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

bool code_is(Bytes b, const char* code) { return std::memcmp(b.data() + 84, code, 4) == 0; }

// Serves the float formats as well as the block ones; the masks stay zero because only
// Kind::Masked uses them.
Surface compressed(Kind kind, bool is_signed = false) {
  Surface s;
  s.kind = kind;
  s.is_signed = is_signed;
  return s;
}

Surface masked(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  Surface s;
  s.masks = {32, r, g, b, a};
  return s;
}

// Numbers sharing a case give the same Surface, so whatever tells them apart is lost here. An
// unlisted number makes surface_of refuse the file.
std::optional<Surface> from_dxgi(std::uint32_t format) {
  switch (format) {
    case 2: return compressed(Kind::RGBA32F);
    case 10: return compressed(Kind::RGBA16F);
    case 27: case 28: case 29: return masked(0xff, 0xff00, 0xff0000, 0xff000000);
    case 70: case 71: case 72: return compressed(Kind::BC1);
    case 73: case 74: case 75: return compressed(Kind::BC2);
    case 76: case 77: case 78: return compressed(Kind::BC3);
    case 79: case 80: return compressed(Kind::BC4);
    case 81: return compressed(Kind::BC4, true);
    case 82: case 83: return compressed(Kind::BC5);
    case 84: return compressed(Kind::BC5, true);
    case 87: case 90: case 91: return masked(0xff0000, 0xff00, 0xff, 0xff000000);
    // With an alpha mask of 0 the fourth byte is ignored and the pixels come out opaque.
    case 88: case 92: case 93: return masked(0xff0000, 0xff00, 0xff, 0);
    case 94: case 95: return compressed(Kind::BC6H);
    case 96: return compressed(Kind::BC6H, true);
    case 97: case 98: case 99: return compressed(Kind::BC7);
    default: return std::nullopt;
  }
}

std::optional<Surface> from_four_cc(Bytes b) {
  if (code_is(b, "DXT1")) return compressed(Kind::BC1);
  if (code_is(b, "DXT2") || code_is(b, "DXT3")) return compressed(Kind::BC2);
  if (code_is(b, "DXT4") || code_is(b, "DXT5")) return compressed(Kind::BC3);
  if (code_is(b, "ATI1") || code_is(b, "BC4U")) return compressed(Kind::BC4);
  if (code_is(b, "BC4S")) return compressed(Kind::BC4, true);
  if (code_is(b, "ATI2") || code_is(b, "BC5U")) return compressed(Kind::BC5);
  if (code_is(b, "BC5S")) return compressed(Kind::BC5, true);
  // The same four bytes can hold a plain number instead of letters.
  if (le32(b, 84) == 113) return compressed(Kind::RGBA16F);
  if (le32(b, 84) == 116) return compressed(Kind::RGBA32F);
  return std::nullopt;
}

std::optional<Surface> from_masks(Bytes b) {
  const std::uint32_t flags = le32(b, 80);
  if (!(flags & (pf_rgb | pf_luminance | pf_alpha))) return std::nullopt;
  const unsigned bits = le32(b, 88);
  // Unpacking gathers a pixel from whole bytes into 32 bits, which rules out other widths.
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
  Surface s;
  s.masks.bit_count = bits;
  s.masks.a = (flags & (pf_alpha_pixels | pf_alpha)) ? le32(b, 104) : 0;
  if (flags & pf_luminance) {
    // One mask for all three channels gives grey. With neither luminance nor RGB flagged, the
    // colour masks stay 0 and only alpha is left.
    s.masks.r = s.masks.g = s.masks.b = le32(b, 92);
  } else if (flags & pf_rgb) {
    s.masks.r = le32(b, 92);
    s.masks.g = le32(b, 96);
    s.masks.b = le32(b, 100);
  }
  return s;
}

// a + b and a x b, or nothing when they pass 64 bits.
std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
  if (a > ~std::uint64_t{0} - b) return std::nullopt;
  return a + b;
}
std::optional<std::uint64_t> times(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > ~std::uint64_t{0} / a) return std::nullopt;
  return a * b;
}

}  // namespace

std::optional<Surface> surface_of(Bytes b) {
  // 116 bytes cover the last field read below, four bytes at 112.
  if (b.size() < 116 || std::memcmp(b.data(), "DDS ", 4) != 0 || le32(b, 4) != 124) return std::nullopt;
  const bool volume = le32(b, 112) & caps2_volume;
  std::uint32_t depth = volume ? std::max<std::uint32_t>(le32(b, 24), 1) : 1;
  const unsigned levels = (le32(b, 8) & flag_mipmap_count)
                              ? std::clamp<std::uint32_t>(le32(b, 28), 1, most_levels)
                              : 1;
  std::optional<Surface> s;
  std::uint64_t data_offset = 128;
  if (le32(b, 80) & pf_four_cc) {
    if (code_is(b, "DX10")) {
      // The extended header follows at 128; its first two fields end at 136, and the pixels start
      // at 148.
      if (b.size() < 136) return std::nullopt;
      s = from_dxgi(le32(b, 128));
      if (s && le32(b, 132) == 4) depth = std::max<std::uint32_t>(le32(b, 24), 1);
      data_offset = 148;
    } else {
      s = from_four_cc(b);
    }
  } else {
    s = from_masks(b);
  }
  if (!s) return std::nullopt;
  s->height = le32(b, 12);
  s->width = le32(b, 16);
  // Multiplied in 64 bits, since two 32-bit sides could wrap and slip under the limit.
  if (s->width == 0 || s->height == 0 || std::uint64_t{s->width} * s->height > most_pixels) return std::nullopt;
  s->depth = depth;
  s->levels = levels;
  s->data_offset = data_offset;
  return s;
}

std::optional<std::uint64_t> level_size(const Surface& s, std::uint32_t w, std::uint32_t h) {
  // Partial blocks are stored whole: 5 x 5 pixels take 2 x 2 blocks, or 32 bytes in BC1, and a 1 x
  // 1 level still takes one.
  const std::uint64_t blocks = (std::uint64_t{w} + 3) / 4 * ((std::uint64_t{h} + 3) / 4);
  switch (s.kind) {
    case Kind::BC1:
    case Kind::BC4: return blocks * 8;
    case Kind::BC2:
    case Kind::BC3:
    case Kind::BC5:
    case Kind::BC6H:
    case Kind::BC7: return blocks * 16;
    case Kind::Masked: return times((std::uint64_t{w} * s.masks.bit_count + 7) / 8, h);
    case Kind::RGBA16F: return std::uint64_t{w} * h * 8;
    case Kind::RGBA32F: return std::uint64_t{w} * h * 16;
  }
  return std::nullopt;
}

std::optional<Level> choose_level(const Surface& s, std::uint32_t wanted, std::uint64_t file_size) {
  std::uint64_t offset = s.data_offset;
  // Sides halve, rounding down, and stop at 1. The test on j avoids a shift by 32 or more, which
  // is undefined for a 32-bit value.
  auto side = [](std::uint32_t v, unsigned j) { return std::max<std::uint32_t>(j < 32 ? v >> j : 0, 1); };
  unsigned chosen = s.levels - 1;
  for (unsigned j = 0; j + 1 < s.levels; ++j) {
    // Stops when the next level would be too small: for 1024 x 512 and 200 wanted, level 3 is 128
    // wide, so level 2 (256 x 128) is chosen with levels 0 and 1 already added to the offset.
    if (std::max(side(s.width, j + 1), side(s.height, j + 1)) < wanted) {
      chosen = j;
      break;
    }
    const auto size = level_size(s, side(s.width, j), side(s.height, j));
    // A volume stores all slices of a level together, and its depth halves too: 4 slices at level
    // 0, 2 at level 1.
    const auto slices = size ? times(*size, side(s.depth, j)) : std::nullopt;
    const auto next = slices ? add(offset, *slices) : std::nullopt;
    if (!next) return std::nullopt;
    offset = *next;
  }
  Level level{side(s.width, chosen), side(s.height, chosen), offset, 0};
  const auto size = level_size(s, level.width, level.height);
  // Testing the offset first keeps the subtraction from wrapping. Only the first slice of the
  // level has to be present.
  if (!size || offset > file_size || *size > file_size - offset) return std::nullopt;
  level.size = *size;
  return level;
}

}  // namespace tarnel::app::preview::dds
