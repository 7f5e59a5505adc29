// QOI through the reference header, after our own look at its header.
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/preview/picture/formats.h"

namespace tarnel::app::preview::picture {

namespace {

constexpr std::size_t header_size = 14;
constexpr std::size_t padding_size = 8;
// One run byte stands for up to 62 pixels: no file holds more than that.
constexpr std::uint64_t most_per_byte = 62;

std::uint32_t big_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Whether the chunks before the end padding hold every pixel: the reference
// decoder repeats the last pixel it read to fill a picture cut short.
bool holds_every_pixel(Bytes bytes, std::uint64_t pixels) {
  const std::size_t end = bytes.size() - padding_size;
  std::size_t at = header_size;
  std::uint64_t seen = 0;
  while (seen < pixels) {
    if (at >= end) return false;
    const std::uint8_t op = bytes[at];
    std::size_t length = 1;
    if (op == 0xfe) {
      length = 4;
    } else if (op == 0xff) {
      length = 5;
    } else if ((op & 0xc0) == 0x80) {
      length = 2;
    }
    if (length > end - at) return false;
    seen += (op & 0xc0) == 0xc0 && op < 0xfe ? (op & 0x3fu) + 1 : 1;
    at += length;
  }
  return true;
}

}  // namespace

std::optional<Decoded> decode_qoi(Bytes bytes) {
  if (bytes.size() < header_size + padding_size || std::memcmp(bytes.data(), "qoif", 4) != 0) return std::nullopt;
  const std::uint32_t width = big_u32(bytes.data() + 4);
  const std::uint32_t height = big_u32(bytes.data() + 8);
  const unsigned channels = bytes[12];
  if (width == 0 || height == 0 || (channels != 3 && channels != 4)) return std::nullopt;
  if (std::uint64_t{width} * height > (bytes.size() - header_size - padding_size) * most_per_byte) return std::nullopt;
  if (!holds_every_pixel(bytes, std::uint64_t{width} * height)) return std::nullopt;
  auto out = blank<std::uint8_t>(width, height, channels);
  if (!out || bytes.size() > 0x7fffffff) return std::nullopt;
  qoi_desc desc{};
  std::unique_ptr<void, decltype(&std::free)> pixels(
      qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, static_cast<int>(channels)), &std::free);
  if (!pixels || desc.width != width || desc.height != height) return std::nullopt;
  auto& samples = std::get<std::vector<std::uint8_t>>(out->samples);
  std::memcpy(samples.data(), pixels.get(), samples.size());
  return out;
}

}  // namespace tarnel::app::preview::picture
