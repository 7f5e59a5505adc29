// Preview images as the page loads them: named while held, PNG that
// libpng reads back to the same pixels, and gone once released.
#include "app/preview/image_store.h"

#include <gtest/gtest.h>
#include <png.h>

namespace tarnel::app::preview {
namespace {

// The order matters to libpng: the version is set before the read begins, and the format before
// PNG_IMAGE_SIZE, which depends on it. A row stride of 0 means tightly packed rows.
std::vector<std::uint8_t> rgba_of_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  return pixels;
}

TEST(PreviewImageStore, NamesHeldImagesAndServesThemAsPng) {
  ImageStore store;
  const auto red = into_image(2, 1, {255, 0, 0, 255, 0, 0, 255, 128});
  // Only ever named through name_of, which is enough to have it held: it is the one image left
  // after red is released.
  const auto other = into_image(1, 1, {1, 2, 3, 4});
  const std::string uri = store.uri_of(red);
  EXPECT_EQ(store.uri_of(red), uri);
  EXPECT_NE(store.name_of(other), store.name_of(red));
  EXPECT_TRUE(uri.starts_with("tarnel-preview:///"));
  auto png = store.png(uri);
  ASSERT_TRUE(png);
  EXPECT_EQ(rgba_of_png(*png), (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
  // A bare name finds the image as well as the full URI does.
  EXPECT_EQ(store.png(store.name_of(red)), png);
  store.release(red);
  EXPECT_FALSE(store.png(uri));
  EXPECT_EQ(store.held(), 1u);
  // No text, no number, a bare prefix, a digit with a letter after it, and a number no image was
  // given.
  for (std::string wrong : {"", "x", "tarnel-preview:///", "tarnel-preview:///2a", "99"}) {
    EXPECT_FALSE(store.png(wrong)) << wrong;
  }
}

}  // namespace
}  // namespace tarnel::app::preview
