#pragma once
// Fitting a decoded picture to a preview size, shared by pictures,
// textures and kept thumbnails.

#include <cstdint>

#include "app/preview/picture/decoded.h"

namespace tarnel::app::preview::picture {

// Reduces a picture larger than `wanted` on its longer side with a box
// filter, enlarges a small one by a whole factor (at most 16) so that it
// fills at least half the size, and gives it as 8-bit RGBA; float pictures
// are tone-mapped on the way. Never fails.
Image fit(const Decoded& picture, std::uint32_t wanted);

// A float picture (RGB or RGBA) as 8-bit sRGB RGBA: clamped and encoded as
// linear light, exposed to its geometric mean luminance and compressed
// first when some part of it is brighter than 1.
Image in_range(const Decoded& picture);

// The sizes `fit` gives, before converting: the box filter's target when
// the picture is reduced, else the enlarged or kept size.
struct Extent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Extent fitted_extent(std::uint32_t width, std::uint32_t height, std::uint32_t wanted);

}  // namespace tarnel::app::preview::picture
