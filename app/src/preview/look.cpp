/*
 * Turns RGBA pixels into shared, read-only BGRA images, and finds the image inside a finished
 * look.
 */
#include "app/preview/look.h"

namespace tarnel::app::preview {

SharedImage into_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  return std::make_shared<const Image>(Image{width, height, std::move(rgba)});
}

// Null for looks that carry no image, such as a sound, and for a kept look without a thumbnail.
SharedImage image_of(const Look& look) {
  if (const auto* picture = std::get_if<look::Picture>(&look)) return picture->image;
  if (const auto* model = std::get_if<look::Model>(&look)) return model->image;
  if (const auto* kept = std::get_if<look::Kept>(&look)) return kept->image;
  return nullptr;
}

}  // namespace tarnel::app::preview
