/*
 * Names images by number and turns a named one back into PNG bytes. names_ goes from image to name
 * and images_ from name to image; one mutex guards both, and entries are added to and removed from
 * the two together.
 */
#include "app/preview/image_store.h"

#include <png.h>

#include <charconv>

namespace tarnel::app::preview {

std::string ImageStore::name_of(const SharedImage& image) {
  std::lock_guard lock(mutex_);
  auto found = names_.find(image.get());
  if (found == names_.end()) {
    const std::uint64_t name = next_++;
    // Numbers only count up, so an image stored again after release gets a new name and its old
    // URI finds nothing.
    found = names_.emplace(image.get(), std::pair(name, image)).first;
    images_.emplace(name, image);
  }
  return std::to_string(found->second.first);
}

std::optional<std::string> ImageStore::png(std::string_view name_or_uri) const {
  if (auto cut = name_or_uri.find_last_of('/'); cut != std::string_view::npos) name_or_uri.remove_prefix(cut + 1);
  std::uint64_t name = 0;
  auto [end, error] = std::from_chars(name_or_uri.data(), name_or_uri.data() + name_or_uri.size(), name);
  // The end test refuses trailing characters, as in "12x".
  if (error != std::errc() || end != name_or_uri.data() + name_or_uri.size()) return std::nullopt;
  SharedImage image;
  {
    std::lock_guard lock(mutex_);
    auto found = images_.find(name);
    if (found == images_.end()) return std::nullopt;
    // Taken under the lock but encoded after it, so other threads do not wait for the PNG.
    image = found->second;
  }
  return png_of(*image);
}

void ImageStore::release(const SharedImage& image) {
  std::lock_guard lock(mutex_);
  auto found = names_.find(image.get());
  if (found == names_.end()) return;
  images_.erase(found->second.first);
  names_.erase(found);
}

std::size_t ImageStore::held() const {
  std::lock_guard lock(mutex_);
  return images_.size();
}

std::optional<std::string> png_of(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.bgra.size() != std::size_t(image.width) * image.height * 4) {
    return std::nullopt;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // With no buffer this call only reports the size needed; the second one writes.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.bgra.data(), 0, nullptr)) return std::nullopt;
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.bgra.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace tarnel::app::preview
