// The header, the choice of level and the unpacking of DDS textures.
#include "app/preview/dds/read.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/preview/picture/read.h"
#include "preview/dds/dds_file.h"

namespace tarnel::app::preview::dds {
namespace {

using preview::testing::DdsHeader;
using preview::testing::dds_file;

// A mipmaps value other than 0 also makes dds_file set the mipmap-count flag.
DdsHeader coded(std::uint32_t w, std::uint32_t h, std::string_view code, std::uint32_t mipmaps = 0) {
  DdsHeader d;
  d.width = w;
  d.height = h;
  d.four_cc = code;
  d.mipmaps = mipmaps;
  return d;
}

// It is dxgi that makes dds_file write the extended header; the code passed to coded is not
// written.
DdsHeader extended(std::uint32_t w, std::uint32_t h, std::uint32_t format, std::uint32_t mipmaps = 0) {
  DdsHeader d = coded(w, h, "DX10", mipmaps);
  d.dxgi = format;
  return d;
}

// Always 2 x 1 pixels, so the data a test adds is two pixels of the given bit count.
DdsHeader masked(unsigned bits, std::uint32_t flags, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  DdsHeader d;
  d.width = 2;
  d.height = 1;
  d.format_flags = flags;
  d.bit_count = bits;
  d.r = r;
  d.g = g;
  d.b = b;
  d.a = a;
  return d;
}

// The file is a bare header, so only what the header says can matter. A refusal is recorded as a
// failure and an empty Surface returned, which lets the calling test run on.
Surface surface(const DdsHeader& h) {
  const auto file = dds_file(h, {});
  const auto s = surface_of(file);
  EXPECT_TRUE(s);
  return s.value_or(Surface{});
}

struct LevelCase {
  const char* name;
  DdsHeader header;
  std::uint32_t wanted;
  std::uint32_t width, height;
};

TEST(DdsLevels, TheSmallestLevelStillAsLargeAsThePreviewIsChosen) {
  DdsHeader no_flag = coded(4096, 4096, "DXT1", 13);
  // 4096 halves down to 256 for a preview of 192, since 128 would be too small. For 1024 x 256 the
  // longer side decides: 256 x 64 is taken although 64 is under 192. Three levels end at 1024, and
  // a 64 px texture has nothing larger than its top.
  const LevelCase cases[] = {
      {"4096 BC7 at 192", extended(4096, 4096, 98, 13), 192, 256, 256},
      {"4096 BC7 at 1280", extended(4096, 4096, 98, 13), 1280, 2048, 2048},
      {"1024 x 256 at 192", coded(1024, 256, "DXT5", 11), 192, 256, 64},
      {"a short chain ends early", coded(4096, 4096, "DXT1", 3), 192, 1024, 1024},
      {"a small texture keeps its top", coded(64, 64, "DXT1", 7), 192, 64, 64},
  };
  for (const LevelCase& c : cases) {
    const Surface s = surface(c.header);
    // These files hold no pixel data, so the last argument is the largest 64-bit value rather than
    // the size of the file.
    const auto level = choose_level(s, c.wanted, ~std::uint64_t{0});
    ASSERT_TRUE(level) << c.name;
    EXPECT_EQ(level->width, c.width) << c.name;
    EXPECT_EQ(level->height, c.height) << c.name;
  }
  // The mipmap count without its flag is not read.
  no_flag.mipmaps = 13;
  auto file = dds_file(no_flag, {});
  // dds_file sets the flag for any count but 0, so the flags are written again without 0x20000
  // while the count of 13 stays in place.
  preview::testing::put32(file, 8, 0x1007);
  const auto s = surface_of(file);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->levels, 1u);
}

TEST(DdsLevels, VolumeTexturesSkipEverySliceOfTheLevelsBefore) {
  DdsHeader h = coded(64, 64, "DXT1", 7);
  h.volume = true;
  h.depth = 8;
  const Surface s = surface(h);
  EXPECT_EQ(s.depth, 8u);
  // At 16 px: levels 0 (64, 8 slices) and 1 (32, 4 slices) are passed.
  const auto level = choose_level(s, 16, ~std::uint64_t{0});
  ASSERT_TRUE(level);
  EXPECT_EQ(level->width, 16u);
  // The header, then 16 x 16 blocks of 8 bytes in 8 slices (16384), then 8 x 8 blocks in 4 slices
  // (2048): 18560. The depth halves with each level, as the sides do.
  EXPECT_EQ(level->offset, 128u + 16 * 16 * 8 * 8 + 8 * 8 * 8 * 4);
}

TEST(DdsLevels, ALevelEndingPastTheFileIsRefused) {
  const DdsHeader h = coded(8, 8, "DXT1");
  // 8 x 8 is 2 x 2 blocks of 8 bytes, exactly 32, so taking one byte away leaves the last block
  // incomplete.
  auto file = dds_file(h, std::vector<std::uint8_t>(32));
  EXPECT_TRUE(read(file, 192));
  file.pop_back();
  EXPECT_FALSE(read(file, 192));
}

TEST(DdsHeader, RefusedFormsFallToTheRasterDecoder) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"B5G6R5 in an extended header", dds_file(extended(4, 4, 85), std::vector<std::uint8_t>(32))},
      {"an unknown code", dds_file(coded(4, 4, "ABCD"), std::vector<std::uint8_t>(32))},
      {"zero width", dds_file(coded(0, 4, "DXT1"), std::vector<std::uint8_t>(32))},
      {"over 2^28 pixels", dds_file(coded(32768, 16385, "DXT1"), std::vector<std::uint8_t>(32))},
      {"a 12-bit mask", dds_file(masked(12, 0x40, 0xf00, 0xf0, 0xf, 0), std::vector<std::uint8_t>(32))},
  };
  for (auto& c : cases) {
    // Either step may refuse: a header that surface_of accepts must then fail in read.
    EXPECT_FALSE(surface_of(c.file) && read(c.file, 192)) << c.name;
    EXPECT_FALSE(picture::read("dds", c.file, 192)) << c.name;
  }
  auto short_header = dds_file(coded(4, 4, "DXT1"), {});
  // Leaves the four-byte field at offset 112 one byte short.
  short_header.resize(115);
  EXPECT_FALSE(surface_of(short_header));
}

TEST(DdsUnpack, ABcOneTextureKeepsOnlyItsOwnPixels) {
  // 6 x 5 is 2 x 2 blocks; every block white.
  std::vector<std::uint8_t> blocks;
  // Equal endpoints select the three-colour mode, where only index 3 is transparent; every index
  // here is 0, so alpha is 255 as well.
  for (int i = 0; i < 4; ++i) blocks.insert(blocks.end(), {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
  const auto t = read(dds_file(coded(6, 5, "DXT1"), blocks), 192);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 6u);
  EXPECT_EQ(t->height, 5u);
  const auto& px = std::get<std::vector<std::uint8_t>>(t->samples);
  // The blocks cover 8 x 8 pixels, but the result is packed to 6 x 5 with no padding at the row
  // ends.
  EXPECT_EQ(px.size(), 6u * 5 * 4);
  EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](std::uint8_t v) { return v == 255; }));
}

struct MaskCase {
  const char* name;
  DdsHeader header;
  std::vector<std::uint8_t> pixels;  // two pixels
  std::array<std::uint8_t, 8> rgba;
};

TEST(DdsUnpack, MaskedPixelsScaleEachChannelToEightBits) {
  // The first case gives an alpha mask without the flag for it, so alpha must come out as 255. In
  // the second, bytes 0x21 0x08 are the little-endian value 0x0821, which has a 1 in each of the
  // three fields. Luminance fills red, green and blue alike; alpha alone leaves them black.
  const MaskCase cases[] = {
      {"24-bit BGR, no alpha flag", masked(24, 0x40, 0xff0000, 0xff00, 0xff, 0xff000000), {1, 2, 3, 4, 5, 6},
       {3, 2, 1, 255, 6, 5, 4, 255}},
      {"5-6-5", masked(16, 0x40, 0xf800, 0x07e0, 0x001f, 0), {0xff, 0xff, 0x21, 0x08},
       {255, 255, 255, 255, 8, 4, 8, 255}},  // 1 x 255 / 31, 1 x 255 / 63, truncated
      {"luminance", masked(8, 0x20000, 0xff, 0, 0, 0), {7, 200}, {7, 7, 7, 255, 200, 200, 200, 255}},
      {"alpha only", masked(8, 0x2, 0, 0, 0, 0xff), {7, 200}, {0, 0, 0, 7, 0, 0, 0, 200}},
  };
  for (const MaskCase& c : cases) {
    const auto t = read(dds_file(c.header, c.pixels), 192);
    ASSERT_TRUE(t) << c.name;
    const auto& px = std::get<std::vector<std::uint8_t>>(t->samples);
    EXPECT_EQ(std::vector<std::uint8_t>(px.begin(), px.end()), std::vector<std::uint8_t>(c.rgba.begin(), c.rgba.end()))
        << c.name;
  }
}

TEST(DdsUnpack, AFlatNormalMapRebuildsItsBlueChannel) {
  // Both BC4 halves at 128 / 255 everywhere: x = y = 0.0039, z = 1.
  std::vector<std::uint8_t> block = {128, 128, 0, 0, 0, 0, 0, 0, 128, 128, 0, 0, 0, 0, 0, 0};
  const auto t = read(dds_file(coded(4, 4, "ATI2"), block), 192);
  ASSERT_TRUE(t);
  const auto& px = std::get<std::vector<std::uint8_t>>(t->samples);
  EXPECT_EQ(px[0], 128);
  EXPECT_EQ(px[1], 128);
  // The file stores no blue. A normal of length 1 has z = sqrt(1 - 2 x 0.0039 x 0.0039), about
  // 0.99998, which maps to 255.
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[3], 255);
}

TEST(DdsUnpack, FloatTexturesStayFloatsForToneMapping) {
  // RGBA16F: 1.0, 2.0, 0.5, 1.0 for each of 1 x 1 pixels.
  DdsHeader h = coded(1, 1, std::string_view("\x71\0\0\0", 4));
  const auto t = read(dds_file(h, std::vector<std::uint8_t>{0x00, 0x3c, 0x00, 0x40, 0x00, 0x38, 0x00, 0x3c}), 192);
  ASSERT_TRUE(t);
  EXPECT_EQ(std::get<std::vector<float>>(t->samples), (std::vector<float>{1.0f, 2.0f, 0.5f, 1.0f}));
  // Through the picture path a luminance of 1.57 is tone-mapped, not clipped.
  const auto drawn = picture::read("dds", dds_file(h, std::vector<std::uint8_t>{0x00, 0x3c, 0x00, 0x40, 0x00, 0x38, 0x00, 0x3c}), 192);
  ASSERT_TRUE(drawn);
  // Green is 2.0, so clipping would give exactly 255.
  EXPECT_LT(drawn->image.rgba[1], 255);
}

TEST(DdsUnpack, ADecodedLevelOverTheAllocationLimitIsRefused) {
  // 16384 x 16384 BC6H is 4 GiB of floats: refused before any is made;
  // 8192 x 8192 is just 1 GiB and is made.
  EXPECT_GT(decoded_bytes(Kind::BC6H, 16384, 16384), allocation_limit);
  // Float formats count 16 bytes a pixel: 2^26 pixels make 1 GiB and the 2^27 below make 2 GiB.
  // BC7 decodes to 4 bytes a pixel, so even 2^28 pixels stay at 1 GiB.
  EXPECT_LE(decoded_bytes(Kind::BC6H, 8192, 8192), allocation_limit);
  EXPECT_GT(decoded_bytes(Kind::RGBA32F, 16384, 8192), allocation_limit);
  EXPECT_LE(decoded_bytes(Kind::BC7, 16384, 16384), allocation_limit);
  const Surface s = surface(extended(16384, 16384, 95));
  // The data starts after the 148-byte extended head. BC6H packs 16 pixels into 16 bytes, so the
  // level is as many bytes as it has pixels.
  const Level top{16384, 16384, 148, 16384ull * 16384};
  // One block is passed in place of 256 MiB, so the refusal has to come before the data is read.
  static const std::uint8_t one_block[16] = {};
  EXPECT_FALSE(unpack(s, top, Bytes(one_block, 16)));
}

TEST(DdsRead, TheSourceSizeIsTheTopLevelWhateverLevelIsShown) {
  // DXT1 takes half a byte a pixel, which makes the levels from 64 down to 8 px 2048, 512, 128 and
  // 32 bytes. Below that the formula no longer holds, as even the 2 and 1 px levels take a whole
  // 8-byte block.
  std::vector<std::uint8_t> chain(64 * 64 / 2 + 32 * 32 / 2 + 16 * 16 / 2 + 8 * 8 / 2 + 16 + 8 + 8);
  const auto drawn = picture::read("dds", dds_file(coded(64, 64, "DXT1", 7), chain), 16);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->source_width, 64u);
  EXPECT_EQ(drawn->source_height, 64u);
  EXPECT_EQ(drawn->image.width, 16u);
}

}  // namespace
}  // namespace tarnel::app::preview::dds
