#pragma once
// DDS textures for previews: the level about the preview's size, of the
// first face, slice or array element, as a decoded picture.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "app/preview/dds/surface.h"

namespace tarnel::app::preview::dds {

// A decoded level: grey with alpha (2 channels, BC4) or RGBA (4), with
// 8-bit or float samples, and the size of the texture's top level.
struct Texture {
  std::uint32_t width = 0, height = 0;
  unsigned channels = 4;
  std::variant<std::vector<std::uint8_t>, std::vector<float>> samples;
  std::uint32_t top_width = 0, top_height = 0;
};

// No decoded level may take more than this, whatever the header claims.
inline constexpr std::uint64_t allocation_limit = 1ull << 30;

std::optional<Texture> read(Bytes bytes, std::uint32_t wanted);

// The memory unpacking a level of this kind and size holds at its peak;
// over the allocation limit the level is refused.
std::uint64_t decoded_bytes(Kind kind, std::uint32_t width, std::uint32_t height);

// The chosen level's bytes as picture samples.
std::optional<Texture> unpack(const Surface& s, const Level& level, Bytes data);

}  // namespace tarnel::app::preview::dds
