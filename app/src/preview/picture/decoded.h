#pragma once
// What a picture reader gives: the raster decoder's image value before
// fitting, and the fitted 8-bit picture shown as a preview.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tarnel::app::preview::picture {

using Bytes = std::span<const std::uint8_t>;

// No reader may hold more than this for one decoded picture, whatever its
// header claims; a picture that needs more gives no preview.
inline constexpr std::uint64_t allocation_limit = 1ull << 30;

// True when width x height pixels of `channels` samples of `sample_bytes`
// each fit under the allocation limit (and so cannot overflow a size_t).
bool fits_allocation(std::uint64_t width, std::uint64_t height, unsigned channels, unsigned sample_bytes);

// A decoded picture: grey (1 channel), grey with alpha (2), RGB (3) or
// RGBA (4), with 8-bit, 16-bit or 32-bit float samples, rows top to bottom.
// `samples` holds width x height x channels values of one type.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 4;
  std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<float>> samples;

  std::size_t pixel_count() const { return std::size_t{width} * height; }
  bool is_float() const { return std::holds_alternative<std::vector<float>>(samples); }
};

// Makes a zero-filled picture of one sample type; nothing when it would
// pass the allocation limit.
template <class Sample>
std::optional<Decoded> blank(std::uint32_t width, std::uint32_t height, unsigned channels) {
  if (!fits_allocation(width, height, channels, sizeof(Sample))) return std::nullopt;
  Decoded d{width, height, channels, std::vector<Sample>(std::size_t{width} * height * channels)};
  return d;
}

// An 8-bit RGBA image, straight alpha, sRGB.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const Image&, const Image&) = default;
};

// A preview picture and the size the file gives its picture before fitting.
struct Drawn {
  Image image;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
};

}  // namespace tarnel::app::preview::picture
