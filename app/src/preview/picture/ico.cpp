// Windows icons: the directory is read here and its largest entry handed
// to the PNG decoder, or, for a bitmap entry, given the file header a BMP
// file has and its own height, then masked with its AND plane.
#include <cstring>
#include <vector>

#include "app/preview/picture/formats.h"

namespace tarnel::app::preview::picture {

namespace {

constexpr std::size_t directory_size = 6;
constexpr std::size_t entry_size = 16;
constexpr std::size_t file_header_size = 14;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Entry {
  std::uint32_t side = 0;  // width x height, for picking the largest
  unsigned bits = 0;
  Bytes data;
};

std::optional<Entry> largest_entry(Bytes b) {
  const unsigned count = le16(&b[4]);
  if (count == 0 || b.size() < directory_size + std::size_t{count} * entry_size) return std::nullopt;
  std::optional<Entry> best;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* e = b.data() + directory_size + i * entry_size;
    const std::uint32_t w = e[0] ? e[0] : 256;
    const std::uint32_t h = e[1] ? e[1] : 256;
    const std::uint32_t size = le32(e + 8);
    const std::uint32_t at = le32(e + 12);
    if (at > b.size() || size > b.size() - at || size == 0) continue;
    Entry candidate{w * h, le16(e + 6), b.subspan(at, size)};
    if (!best || candidate.side > best->side || (candidate.side == best->side && candidate.bits > best->bits))
      best = candidate;
  }
  return best;
}

// The AND plane follows the colour rows: one bit a pixel, rows padded to
// four bytes, bottom row first; a set bit is a transparent pixel.
void apply_mask(Decoded& picture, Bytes dib, std::size_t colour_end) {
  const std::size_t row = (std::size_t{picture.width} + 31) / 32 * 4;
  if (colour_end > dib.size() || row * picture.height > dib.size() - colour_end) return;
  auto& rgba = std::get<std::vector<std::uint8_t>>(picture.samples);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* bits = dib.data() + colour_end + (picture.height - 1 - y) * row;
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      if (bits[x / 8] & (0x80 >> (x % 8))) rgba[(std::size_t{y} * picture.width + x) * 4 + 3] = 0;
    }
  }
}

std::optional<Decoded> bitmap_entry(Bytes dib) {
  if (dib.size() < 40) return std::nullopt;
  const std::uint32_t info_size = le32(dib.data());
  if (info_size < 40 || info_size > dib.size()) return std::nullopt;
  const std::int32_t height = static_cast<std::int32_t>(le32(dib.data() + 8));
  const unsigned bits = le16(dib.data() + 14);
  std::uint32_t colours = le32(dib.data() + 32);
  if (height <= 0 || (height & 1)) return std::nullopt;
  if (bits <= 8 && colours == 0) colours = 1u << bits;
  if (bits > 8) colours = 0;
  const std::uint64_t palette = std::uint64_t{colours} * 4;
  if (palette > dib.size() - info_size) return std::nullopt;
  const std::uint32_t width = le32(dib.data() + 4);
  const std::uint32_t shown = static_cast<std::uint32_t>(height / 2);
  const std::uint64_t colour_row = (std::uint64_t{width} * bits + 31) / 32 * 4;
  // The bitmap as a BMP file: a file header, the info header with half
  // the height (the other half is the mask), the palette and the rows.
  std::vector<std::uint8_t> file(file_header_size + dib.size());
  file[0] = 'B';
  file[1] = 'M';
  put32(&file[2], static_cast<std::uint32_t>(file.size()));
  put32(&file[10], static_cast<std::uint32_t>(file_header_size + info_size + palette));
  std::memcpy(&file[file_header_size], dib.data(), dib.size());
  put32(&file[file_header_size + 8], shown);
  auto picture = decode_bmp(file);
  if (!picture) return std::nullopt;
  if (bits < 32) apply_mask(*picture, dib, info_size + palette + colour_row * shown);
  return picture;
}

}  // namespace

std::optional<Decoded> decode_ico(Bytes b) {
  if (b.size() < directory_size || le16(&b[0]) != 0 || (le16(&b[2]) != 1 && le16(&b[2]) != 2)) return std::nullopt;
  const auto entry = largest_entry(b);
  if (!entry) return std::nullopt;
  static constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (entry->data.size() >= 8 && std::memcmp(entry->data.data(), png_signature, 8) == 0) return decode_png(entry->data);
  return bitmap_entry(entry->data);
}

}  // namespace tarnel::app::preview::picture
