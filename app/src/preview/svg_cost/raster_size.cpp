/*
 * Finds the pixel size of an embedded picture from its header, without decoding any pixels.
 * raster_size chains the two steps: data_bytes turns a data address into bytes, and picture_size
 * picks the format by its signature and reads the size fields, leaving JPEG to a walk over its
 * segments. Bytes of an unknown format give no size.
 */
#include "app/preview/svg_cost/raster_size.h"

#include <cstring>

#include "app/preview/svg_cost/xml.h"
#include "text/encoded.h"

namespace tarnel::app::preview::svg_cost {

namespace {

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }
std::uint32_t le24(const std::uint8_t* p) { return le16(p) | std::uint32_t{p[2]} << 16; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

std::optional<PixelSize> jpeg_size(const std::vector<std::uint8_t>& b) {
  std::size_t at = 2;
  while (at + 9 < b.size()) {
    if (b[at] != 0xff) return std::nullopt;
    const unsigned marker = b[at + 1];
    if (marker == 0xff) {
      ++at;
      continue;
    }
    // C4, C8 and CC lie inside the range of frame markers but start no frame, so they hold no
    // size.
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) return PixelSize{be16(&b[at + 7]), be16(&b[at + 5])};
    // A segment's length counts its own two bytes but not the marker, hence the 2 added: from 2, a
    // length of 16 leads to 20.
    at += 2 + be16(&b[at + 2]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> data_bytes(std::string_view address) {
  address = trimmed(address);
  if (address.size() < 5 || address.substr(0, 5) != "data:") return std::nullopt;
  const auto comma = address.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view head = address.substr(5, comma - 5);
  const std::string_view body = address.substr(comma + 1);
  if (head.size() >= 7 && head.substr(head.size() - 7) == ";base64") return text::base64_decoded(body);
  const std::string plain = text::percent_decoded(body);
  return std::vector<std::uint8_t>(plain.begin(), plain.end());
}

std::optional<PixelSize> picture_size(const std::vector<std::uint8_t>& b) {
  // The size follows the 8-byte signature and the first chunk's length and type, hence byte 16.
  if (b.size() >= 24 && std::memcmp(b.data(), "\x89PNG", 4) == 0) return PixelSize{be32(&b[16]), be32(&b[20])};
  if (b.size() >= 10 && std::memcmp(b.data(), "GIF8", 4) == 0) return PixelSize{le16(&b[6]), le16(&b[8])};
  if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return jpeg_size(b);
  if (b.size() >= 30 && std::memcmp(b.data(), "RIFF", 4) == 0) {
    if (std::memcmp(&b[12], "VP8 ", 4) == 0) return PixelSize{le16(&b[26]) & 0x3fff, le16(&b[28]) & 0x3fff};
    if (std::memcmp(&b[12], "VP8L", 4) == 0) {
      const std::uint32_t v = le24(&b[21]) | std::uint32_t{b[24]} << 24;
      // Both sides are stored less one, in 14 bits each: a width of 100 is 99 in the low bits.
      return PixelSize{(v & 0x3fff) + 1, (v >> 14 & 0x3fff) + 1};
    }
    if (std::memcmp(&b[12], "VP8X", 4) == 0) return PixelSize{le24(&b[24]) + 1, le24(&b[27]) + 1};
  }
  return std::nullopt;
}

std::optional<PixelSize> raster_size(std::string_view address) {
  const auto bytes = data_bytes(address);
  if (!bytes) return std::nullopt;
  return picture_size(*bytes);
}

}  // namespace tarnel::app::preview::svg_cost
