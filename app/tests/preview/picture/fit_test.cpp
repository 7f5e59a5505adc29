#include "app/preview/picture/fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/preview/picture/decode.h"
#include "preview/picture_oracle.h"

namespace tarnel::app::preview::picture {
namespace {

using preview::testing::largest_difference;

struct SizeCase {
  std::uint32_t width, height, wanted, fitted_width, fitted_height;
};

TEST(PictureFit, SizesReduceToTheWantedSideOrEnlargeByAWholeFactor) {
  const SizeCase cases[] = {
      {4000, 3000, 192, 192, 144},  // reduced, the other side rounded
      {1, 5000, 192, 1, 192},       // a strip keeps at least one pixel
      {16, 16, 192, 96, 96},        // factor 6
      {16, 16, 1280, 256, 256},     // factor 40 capped at 16
      {64, 48, 1280, 640, 480},
      {100, 100, 192, 100, 100},    // factor 0: left as it is
      {192, 100, 192, 192, 100},    // exactly the size: left
      {0, 0, 192, 0, 0},
  };
  for (const SizeCase& c : cases) {
    const Extent e = fitted_extent(c.width, c.height, c.wanted);
    EXPECT_EQ(e.width, c.fitted_width) << c.width << "x" << c.height << " at " << c.wanted;
    EXPECT_EQ(e.height, c.fitted_height) << c.width << "x" << c.height << " at " << c.wanted;
  }
}

Decoded gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
    }
  return Decoded{w, h, 3, std::move(rgb)};
}

TEST(PictureFit, EnlargingRepeatsEachPixelAndAddsOpaqueAlpha) {
  const Decoded d{2, 1, 1, std::vector<std::uint8_t>{10, 200}};
  const Image img = fit(d, 192);  // factor 16 capped: 48 / 2 = 48 -> 16
  ASSERT_EQ(img.width, 32u);
  ASSERT_EQ(img.height, 16u);
  EXPECT_EQ(img.rgba[0], 10);
  EXPECT_EQ(img.rgba[15 * 4], 10);
  EXPECT_EQ(img.rgba[16 * 4], 200);
  EXPECT_EQ(img.rgba[16 * 4 + 3], 255);
}

TEST(PictureFit, SixteenBitChannelsRoundToEightBits) {
  const Decoded d{4, 1, 2, std::vector<std::uint16_t>{128, 129, 65535, 0, 32896, 65535, 257 * 7 + 128, 65535}};
  const Image img = fit(d, 4);
  ASSERT_EQ(img.rgba.size(), 16u);
  EXPECT_EQ(img.rgba[0], 0);    // 128 / 257 rounds down
  EXPECT_EQ(img.rgba[3], 1);    // 129 / 257 rounds up
  EXPECT_EQ(img.rgba[4], 255);  // grey into R, G and B
  EXPECT_EQ(img.rgba[6], 255);
  EXPECT_EQ(img.rgba[7], 0);
  EXPECT_EQ(img.rgba[8], 128);
  EXPECT_EQ(img.rgba[12], 7);  // 7.498 rounds down
}

TEST(PictureFit, BoxReductionMatchesImageMagicksBoxFilter) {
  if (!preview::testing::have_convert()) GTEST_SKIP() << "ImageMagick is not installed";
  tarnel::testing::ScratchFolder folder;
  struct Case {
    std::uint32_t w, h, wanted;
  } cases[] = {{1000, 600, 192}, {640, 480, 200}, {777, 333, 100}};
  for (const Case& c : cases) {
    const Decoded source = gradient(c.w, c.h);
    const auto& rgb = std::get<std::vector<std::uint8_t>>(source.samples);
    folder.write("g.rgb", std::span<const std::uint8_t>(rgb));
    const Image ours = fit(source, c.wanted);
    const std::string size = std::to_string(ours.width) + "x" + std::to_string(ours.height);
    ASSERT_TRUE(preview::testing::run(folder, "convert -size " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                                  " -depth 8 rgb:g.rgb g.png"));
    const auto theirs = preview::testing::magick_rgba(folder, "g.png", "-filter Box -resize " + size + "!", ours.width,
                                                      ours.height);
    ASSERT_TRUE(theirs) << size;
    EXPECT_LE(largest_difference(ours, *theirs), 1) << c.w << "x" << c.h << " to " << size;
  }
}

Decoded floats(std::vector<float> rgba) {
  const auto n = static_cast<std::uint32_t>(rgba.size() / 4);
  return Decoded{n, 1, 4, std::move(rgba)};
}

TEST(PictureInRange, LinearPicturesAreOnlyEncodedAndBrightOnesToneMapped) {
  // All within [0, 1]: 0.5 is sRGB 188, 0.0031308 the knee.
  const Image plain = in_range(floats({0.5f, 0.0f, 1.0f, 1.0f, 2e-3f, 0.25f, 0.75f, 0.5f}));
  EXPECT_EQ(plain.rgba[0], 188);
  EXPECT_EQ(plain.rgba[1], 0);
  EXPECT_EQ(plain.rgba[2], 255);
  EXPECT_EQ(plain.rgba[4], static_cast<std::uint8_t>(12.92 * 2e-3 * 255 + 0.5));
  EXPECT_EQ(plain.rgba[7], 128);  // alpha has no transfer function

  // A pixel of luminance 5 turns tone mapping on: 0.5 is no longer 188.
  const Image mapped = in_range(floats({0.5f, 0.5f, 0.5f, 1.0f, 5.0f, 5.0f, 5.0f, 1.0f}));
  EXPECT_NE(mapped.rgba[0], 188);
  EXPECT_LT(mapped.rgba[4], 255);  // the curve keeps bright parts below white
  EXPECT_GT(mapped.rgba[4], mapped.rgba[0]);
}

TEST(PictureInRange, NotANumberIsBlackAndClear) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Image img = in_range(floats({nan, nan, nan, nan, 1.0f, nan, 0.0f, 2.0f}));
  EXPECT_EQ(img.rgba[0], 0);
  EXPECT_EQ(img.rgba[3], 0);
  EXPECT_EQ(img.rgba[4], 255);
  EXPECT_EQ(img.rgba[5], 0);
  EXPECT_EQ(img.rgba[7], 255);  // alpha clamped to 1
}

TEST(PictureFit, FloatPicturesAreReducedBeforeTheyAreToneMapped) {
  // A bright corner that the reduction averages away keeps the picture
  // linear: the statistics run over the fitted pixels only.
  std::vector<float> rgba(400 * 4, 0.25f);
  for (int k = 0; k < 3; ++k) rgba[k] = 3.0f;  // luminance 3, but 1 pixel of 400
  const Decoded d{20, 20, 4, std::move(rgba)};
  const Image img = fit(d, 2);
  ASSERT_EQ(img.width, 2u);
  // The top-left box averages to (3 + 99 x 0.25) / 100 = 0.2775: linear.
  EXPECT_EQ(img.rgba[0], static_cast<std::uint8_t>((1.055 * std::pow(0.2775, 1 / 2.4) - 0.055) * 255 + 0.5));
}

}  // namespace
}  // namespace tarnel::app::preview::picture
