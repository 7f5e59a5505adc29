/*
 * Picks the package or Blender reader from the extension, which must already be lower-case and
 * without its dot, and prepares the thumbnail found for display. The resizing itself is left to
 * the caller's function, so this code needs no scaler of its own.
 */
#include "app/preview/kept/kept.h"

#include <algorithm>

#include "app/preview/kept/blender.h"
#include "app/preview/kept/unreal.h"

namespace tarnel::app::preview::kept {

std::optional<Found> read(std::string_view extension, std::span<const std::uint8_t> bytes) {
  if (extension == "uasset" || extension == "umap") return unreal::read(bytes);
  if (extension == "blend") return blender::read(bytes);
  return std::nullopt;
}

Picture as_rgba(const Picture& picture) {
  if (picture.channels == 4) return picture;
  Picture rgba{picture.width, picture.height, 4, {}};
  const std::size_t count = std::size_t(picture.width) * picture.height;
  rgba.pixels.resize(count * 4);
  // The second condition stops at the end of a short pixel buffer; pixels not reached stay all
  // zero, so transparent.
  for (std::size_t i = 0; i < count && i * 3 + 2 < picture.pixels.size(); ++i) {
    rgba.pixels[i * 4] = picture.pixels[i * 3];
    rgba.pixels[i * 4 + 1] = picture.pixels[i * 3 + 1];
    rgba.pixels[i * 4 + 2] = picture.pixels[i * 3 + 2];
    rgba.pixels[i * 4 + 3] = 255;
  }
  return rgba;
}

Picture fitted(const Picture& found, std::uint32_t side, const Fit& fit) {
  const std::uint32_t largest = std::max(found.width, found.height);
  Picture rgba = as_rgba(found);
  // A 256-pixel picture stays as it is for side 256 but goes through `fit` for side 128.
  if (largest < 33 || side < largest) return fit(rgba, side);
  return rgba;
}

}  // namespace tarnel::app::preview::kept
