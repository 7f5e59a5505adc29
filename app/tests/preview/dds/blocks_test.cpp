// The block decoders against Pillow's DDS decoder over blocks of noise,
// which reach every mode, partition and p-bit of BC6H and BC7; and a few
// blocks whose values follow from the format by hand.
#include "app/preview/dds/blocks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/preview/dds/read.h"
#include "preview/dds/dds_file.h"
#include "preview/picture_oracle.h"

namespace tarnel::app::preview::dds {
namespace {

namespace oracle = preview::testing;
using preview::testing::DdsHeader;

struct PillowCase {
  const char* name;
  DdsHeader header;
  std::size_t block_bytes;
  unsigned compared;  // channels compared: 1 (grey), 2 (R, G), 3 or 4
  int tolerance;
};

std::uint8_t byte_of(const Texture& t, std::size_t pixel, unsigned channel) {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&t.samples)) {
    return (*bytes)[pixel * t.channels + (t.channels == 2 ? 0 : channel)];
  }
  const float v = std::get<std::vector<float>>(t.samples)[pixel * t.channels + channel];
  return static_cast<std::uint8_t>(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

DdsHeader coded(std::uint32_t side, std::string_view code) {
  DdsHeader h;
  h.width = h.height = side;
  h.four_cc = code;
  return h;
}

DdsHeader extended(std::uint32_t side, std::uint32_t format) {
  DdsHeader h;
  h.width = h.height = side;
  h.dxgi = format;
  return h;
}

TEST(DdsBlocks, NoiseDecodesAsPillowDecodesIt) {
  if (!oracle::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  tarnel::testing::ScratchFolder folder;
  const std::uint32_t side = 64;  // 256 blocks of each format
  const PillowCase cases[] = {
      {"bc1", coded(side, "DXT1"), 8, 4, 1},  {"bc2", coded(side, "DXT3"), 16, 4, 1},
      {"bc3", coded(side, "DXT5"), 16, 4, 1}, {"bc4", coded(side, "ATI1"), 8, 1, 1},
      {"bc5", coded(side, "ATI2"), 16, 2, 1}, {"bc7", extended(side, 98), 16, 4, 0},
      {"bc6h", extended(side, 95), 16, 3, 1},
  };
  std::uint32_t seed = 1;
  for (const PillowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = oracle::noise(std::size_t{side / 4} * (side / 4) * c.block_bytes, seed++);
    const auto file = oracle::dds_file(c.header, data);
    const std::string name = std::string(c.name) + ".dds";
    folder.write(name, std::span<const std::uint8_t>(file));
    const auto ours = read(file, side);
    ASSERT_TRUE(ours);
    const auto theirs = oracle::pillow_rgba(folder, name, side, side);
    ASSERT_TRUE(theirs);
    int most = 0;
    std::size_t worst = 0;
    for (std::size_t p = 0; p < std::size_t{side} * side; ++p) {
      for (unsigned k = 0; k < c.compared; ++k) {
        const int d = std::abs(int{byte_of(*ours, p, k)} - int{theirs->rgba[p * 4 + k]});
        if (d > most) most = d, worst = p;
      }
    }
    EXPECT_LE(most, c.tolerance) << "worst pixel " << worst << " (block " << (worst / side / 4) * (side / 4) + (worst % side) / 4 << ")";
  }
}

// Pillow 9.4 reads signed BC5 (and not signed BC4), and shows a signed
// value s in [-127, 127] at half scale, about (s + 255) / 2, so 0 and 255
// are no signed value there. It writes those for the -1 and +1 of the
// six-value mode, and for some ramps that its arithmetic wraps: such
// pixels are left out, the rest checks the signed endpoints and ramps.
// Pillow truncates and keeps -128 apart from -127, which the format reads
// as the same -1: together up to 2 of its steps.
TEST(DdsBlocks, SignedBcFiveNoiseDecodesAsPillowDecodesIt) {
  if (!oracle::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  tarnel::testing::ScratchFolder folder;
  const std::uint32_t side = 64;
  const std::size_t across = side / 4;
  const auto data = oracle::noise(across * across * 16, 84);
  folder.write("bc5s.dds", std::span<const std::uint8_t>(oracle::dds_file(extended(side, 84), data)));
  const auto theirs = oracle::pillow_rgba(folder, "bc5s.dds", side, side);
  ASSERT_TRUE(theirs);
  float most = 0;
  std::size_t worst = 0, compared = 0;
  for (std::size_t b = 0; b < across * across; ++b) {
    float pairs[32];
    decode_bc5(std::span<const std::uint8_t>(data).subspan(b * 16, 16), pairs, 8, true);
    for (unsigned i = 0; i < 16; ++i) {
      const std::size_t pixel = ((b / across) * 4 + i / 4) * side + (b % across) * 4 + i % 4;
      for (unsigned k = 0; k < 2; ++k) {
        const std::uint8_t shown = theirs->rgba[pixel * 4 + k];
        if (shown == 0 || shown == 255) continue;
        ++compared;
        const float d = std::abs((pairs[i * 2 + k] * 127.0f + 255.0f) / 2.0f - static_cast<float>(shown));
        if (d > most) most = d, worst = b;
      }
    }
  }
  EXPECT_GT(compared, across * across * 32 * 3 / 4) << "Pillow showed too few signed values";
  EXPECT_LE(most, 2.0f) << "worst block " << worst;
}

TEST(DdsBlocks, BcOneHasATransparentColourOnlyWhenItsFirstColourIsNotLarger) {
  // Colour 0 = white (0xffff), colour 1 = black: four colours, all opaque.
  const std::uint8_t four[8] = {0xff, 0xff, 0x00, 0x00, 0b11100100, 0, 0, 0};
  std::uint8_t out[4 * 16];
  decode_bc1(four, out, 16);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[8], 170);   // two thirds of white
  EXPECT_EQ(out[12], 85);   // one third
  EXPECT_EQ(out[15], 255);
  // Swapped: three colours and transparent black at index 3.
  const std::uint8_t three[8] = {0x00, 0x00, 0xff, 0xff, 0b11100100, 0, 0, 0};
  decode_bc1(three, out, 16);
  EXPECT_EQ(out[8], 128);   // the midpoint
  EXPECT_EQ(out[12], 0);
  EXPECT_EQ(out[15], 0);
}

TEST(DdsBlocks, SignedBcFourReadsMinusOneHundredTwentyEightAsMinusOne) {
  const std::uint8_t block[8] = {0x80, 0x7f, 0, 0, 0, 0, 0, 0};  // -128, 127, all index 0
  float out[16];
  decode_bc4(block, out, 4, true);
  EXPECT_FLOAT_EQ(out[0], -1.0f);
  const std::uint8_t unsigned_block[8] = {0xff, 0x00, 0b001, 0, 0, 0, 0, 0};  // pixel 0 index 1
  decode_bc4(unsigned_block, out, 4, false);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
}

TEST(DdsBlocks, HalfFloatsWidenExactly) {
  struct Case {
    std::uint16_t half;
    float value;
  } cases[] = {{0x0000, 0.0f}, {0x3c00, 1.0f}, {0xc000, -2.0f}, {0x7bff, 65504.0f}, {0x0001, 5.9604645e-8f}, {0x03ff, 6.0975552e-5f}};
  for (const Case& c : cases) EXPECT_EQ(half_to_float(c.half), c.value) << std::hex << c.half;
  EXPECT_TRUE(std::isinf(half_to_float(0x7c00)));
  EXPECT_TRUE(std::isnan(half_to_float(0x7e00)));
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
}

TEST(DdsBlocks, EveryAnchorBelongsToItsSubset) {
  for (unsigned subsets : {2u, 3u})
    for (unsigned p = 0; p < 64; ++p)
      for (unsigned s = 0; s < subsets; ++s)
        EXPECT_EQ(subset_of(subsets, p, anchor_of(subsets, p, s)), s) << subsets << " subsets, partition " << p;
}

TEST(DdsBlocks, ABcSevenBlockWithNoModeIsTransparentBlack) {
  const std::uint8_t block[16] = {};
  std::uint8_t out[64];
  std::memset(out, 0xaa, sizeof out);
  decode_bc7(block, out, 16);
  for (std::uint8_t v : out) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace tarnel::app::preview::dds
