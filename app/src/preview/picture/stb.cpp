// BMP, TGA and Radiance HDR through stb_image, each only after its header
// has been read here and its size held against the bytes and the limit:
// stb_image would otherwise allocate what the header claims and pad a
// short file with zeros.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/preview/picture/formats.h"

namespace tarnel::app::preview::picture {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Hands checked bytes to stb_image and copies what it gives into a picture.
template <class Sample>
std::optional<Decoded> through_stb(Bytes bytes, std::uint32_t width, std::uint32_t height, unsigned channels) {
  auto out = blank<Sample>(width, height, channels);
  if (!out || bytes.size() > 0x7fffffff) return std::nullopt;
  int w = 0, h = 0, n = 0;
  void* raw = nullptr;
  if constexpr (std::is_same_v<Sample, float>) {
    raw = stbi_loadf_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, static_cast<int>(channels));
  } else {
    raw = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, static_cast<int>(channels));
  }
  std::unique_ptr<void, decltype(&stbi_image_free)> pixels(raw, &stbi_image_free);
  if (!pixels || static_cast<std::uint32_t>(w) != width || static_cast<std::uint32_t>(h) != height) return std::nullopt;
  auto& samples = std::get<std::vector<Sample>>(out->samples);
  std::memcpy(samples.data(), pixels.get(), samples.size() * sizeof(Sample));
  return out;
}

}  // namespace

std::optional<Decoded> decode_bmp(Bytes b) {
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const std::uint32_t data_at = le32(&b[10]);
  const std::uint32_t info_size = le32(&b[14]);
  std::int64_t width = 0, height = 0;
  unsigned bits = 0, compression = 0;
  if (info_size == 12) {
    width = le16(&b[18]);
    height = le16(&b[20]);
    bits = le16(&b[24]);
  } else if (info_size >= 40 && b.size() >= 14 + 40) {
    width = static_cast<std::int32_t>(le32(&b[18]));
    height = static_cast<std::int32_t>(le32(&b[22]));
    bits = le16(&b[28]);
    compression = le32(&b[30]);
  } else {
    return std::nullopt;
  }
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0 || width > 0x7fffffff) return std::nullopt;
  // Only uncompressed rows (and bit fields) are read; their size is exact.
  if (compression != 0 && compression != 3 && compression != 6) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
  const std::uint64_t row = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  if (data_at > b.size() || row * static_cast<std::uint64_t>(height) > b.size() - data_at) return std::nullopt;
  return through_stb<std::uint8_t>(b, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 4);
}

std::optional<Decoded> decode_tga(Bytes b) {
  if (b.size() < 18) return std::nullopt;
  const unsigned id_length = b[0];
  const unsigned map_type = b[1];
  const unsigned type = b[2];
  const std::uint64_t map_bytes = map_type ? std::uint64_t{le16(&b[5])} * ((b[7] + 7u) / 8u) : 0;
  const std::uint32_t width = le16(&b[12]);
  const std::uint32_t height = le16(&b[14]);
  const unsigned bits = b[16];
  if (width == 0 || height == 0 || map_type > 1) return std::nullopt;
  if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
  const std::uint64_t head = 18 + id_length + map_bytes;
  if (head > b.size()) return std::nullopt;
  const std::uint64_t left = b.size() - head;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const bool rle = type >= 9 && type <= 11;
  if (!rle && (type < 1 || type > 3)) return std::nullopt;
  // A run packet of at least two bytes stands for at most 128 pixels.
  if (rle ? pixels > left * 64 : pixels * ((bits + 7) / 8) > left) return std::nullopt;
  return through_stb<std::uint8_t>(b, width, height, 4);
}

namespace {

// Walks the scanlines stb_image will read and says whether the bytes hold
// them all. stb_image pads a short file with zeros, and a zero run count
// in a run-length scanline then never advances: it would spin forever.
bool hdr_scanlines_whole(Bytes b, std::size_t at, std::uint64_t width, std::uint64_t height) {
  const bool flat_only = width < 8 || width > 0x7fff;
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::size_t left = b.size() - at;
    const bool encoded = !flat_only && left >= 4 && b[at] == 2 && b[at + 1] == 2 && !(b[at + 2] & 0x80);
    // A scanline that is not run-length encoded makes stb_image read the
    // whole picture again, flat, from there.
    if (!encoded) return height * width * 4 <= left;
    if ((std::uint64_t{b[at + 2]} << 8 | b[at + 3]) != width) return false;
    at += 4;
    for (int channel = 0; channel < 4; ++channel) {
      for (std::uint64_t filled = 0; filled < width;) {
        if (at >= b.size()) return false;
        const unsigned count = b[at++];
        const unsigned run = count > 128 ? count - 128 : count;
        if (run == 0 || run > width - filled) return false;
        const std::size_t take = count > 128 ? 1 : run;
        if (take > b.size() - at) return false;
        at += take;
        filled += run;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<Decoded> decode_hdr(Bytes b) {
  // The header is text lines up to an empty one, then the size line.
  const std::string_view text(reinterpret_cast<const char*>(b.data()), std::min<std::size_t>(b.size(), 65536));
  const auto blank_line = text.find("\n\n");
  if (blank_line == std::string_view::npos) return std::nullopt;
  const auto size_end = text.find('\n', blank_line + 2);
  if (size_end == std::string_view::npos) return std::nullopt;
  const std::string size_line(text.substr(blank_line + 2, size_end - blank_line - 2));
  unsigned long height = 0, width = 0;
  char ys = 0, xs = 0;
  if (std::sscanf(size_line.c_str(), "%cY %lu %cX %lu", &ys, &height, &xs, &width) != 4) return std::nullopt;
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) return std::nullopt;
  // A run of two bytes stands for at most 127 samples of one channel.
  const std::uint64_t left = b.size() - (size_end + 1);
  if (std::uint64_t{width} * height > left * 127 / 2 + 1) return std::nullopt;
  if (!hdr_scanlines_whole(b, size_end + 1, width, height)) return std::nullopt;
  return through_stb<float>(b, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 3);
}

}  // namespace tarnel::app::preview::picture
