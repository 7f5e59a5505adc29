// BC1 to BC5 against libsquish, over the noise blocks the Pillow test uses
// and blocks made by hand for the modes noise reaches only by chance.
//
// libsquish's Decompress has no BC4 or BC5 decoder of its own (the flags
// only steer its compressor), but a BC4 block is exactly a BC3 alpha block:
// each is decoded as the alpha of a BC3 block with a black colour half.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/preview/dds/blocks.h"
#include "preview/dds/dds_file.h"

#ifdef TARNEL_HAVE_SQUISH
#include <squish.h>
#endif

namespace tarnel::app::preview::dds {
namespace {

#ifdef TARNEL_HAVE_SQUISH
enum class Bc { one, two, three, four, five };

std::size_t block_bytes(Bc f) { return f == Bc::one || f == Bc::four ? 8 : 16; }

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// One block as 16 RGBA pixels; BC4 and BC5 put their values in red (and
// green), the rest zero, so that both sides compare the same channels.
std::array<std::uint8_t, 64> ours(Bc f, const std::uint8_t* block) {
  std::array<std::uint8_t, 64> out{};
  float values[32];
  switch (f) {
    case Bc::one: decode_bc1({block, 8}, out.data(), 16); break;
    case Bc::two: decode_bc2({block, 16}, out.data(), 16); break;
    case Bc::three: decode_bc3({block, 16}, out.data(), 16); break;
    case Bc::four:
      decode_bc4({block, 8}, values, 4, false);
      for (unsigned i = 0; i < 16; ++i) out[i * 4] = to_byte(values[i]);
      break;
    case Bc::five:
      decode_bc5({block, 16}, values, 8, false);
      for (unsigned i = 0; i < 16; ++i) out[i * 4] = to_byte(values[i * 2]), out[i * 4 + 1] = to_byte(values[i * 2 + 1]);
      break;
  }
  return out;
}

// The values of a BC4 block, through a BC3 block's alpha.
void squish_values(const std::uint8_t* bc4, std::array<std::uint8_t, 64>& out, unsigned channel) {
  std::uint8_t dxt5[16] = {};
  std::memcpy(dxt5, bc4, 8);
  std::uint8_t rgba[64];
  squish::Decompress(rgba, dxt5, squish::kDxt5);
  for (unsigned i = 0; i < 16; ++i) out[i * 4 + channel] = rgba[i * 4 + 3];
}

std::array<std::uint8_t, 64> theirs(Bc f, const std::uint8_t* block) {
  std::array<std::uint8_t, 64> out{};
  switch (f) {
    case Bc::one: squish::Decompress(out.data(), block, squish::kDxt1); break;
    case Bc::two: squish::Decompress(out.data(), block, squish::kDxt3); break;
    case Bc::three: squish::Decompress(out.data(), block, squish::kDxt5); break;
    case Bc::four: squish_values(block, out, 0); break;
    case Bc::five:
      squish_values(block, out, 0);
      squish_values(block + 8, out, 1);
      break;
  }
  return out;
}

struct SquishCase {
  const char* name;
  Bc format;
  std::vector<std::uint8_t> blocks;
  int tolerance;
};

std::vector<std::uint8_t> noise_blocks(Bc f, std::uint32_t seed) {
  return preview::testing::noise(256 * block_bytes(f), seed);  // as many as the Pillow test's 64 x 64
}

// An alpha (or BC4) block whose 16 pixels take index i % 8.
std::vector<std::uint8_t> ramp_block(std::uint8_t a0, std::uint8_t a1) {
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < 16; ++i) bits |= std::uint64_t{i % 8} << (3 * i);
  std::vector<std::uint8_t> b = {a0, a1};
  for (unsigned i = 0; i < 6; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return b;
}

// A colour block whose 16 pixels take index i % 4.
std::vector<std::uint8_t> colour_block(std::uint16_t c0, std::uint16_t c1) {
  return {static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c0 >> 8), static_cast<std::uint8_t>(c1),
          static_cast<std::uint8_t>(c1 >> 8), 0xe4, 0xe4, 0xe4, 0xe4};
}

std::vector<std::uint8_t> joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
#endif

TEST(DdsSquish, BlocksDecodeAsLibsquishDecodesThem) {
#ifndef TARNEL_HAVE_SQUISH
  if (std::getenv("CI")) FAIL() << "libsquish is needed (libsquish-dev)";
  GTEST_SKIP() << "built without libsquish";
#else
  // libsquish truncates the thirds, halves and sevenths that we round:
  // 1 where a value falls between, 0 where every value is exact.
  const SquishCase cases[] = {
      {"bc1 noise", Bc::one, noise_blocks(Bc::one, 1), 1},
      {"bc2 noise", Bc::two, noise_blocks(Bc::two, 2), 1},
      {"bc3 noise", Bc::three, noise_blocks(Bc::three, 3), 1},
      {"bc4 noise", Bc::four, noise_blocks(Bc::four, 4), 1},
      {"bc5 noise", Bc::five, noise_blocks(Bc::five, 5), 1},
      // Colour 0 not above colour 1: three colours and transparent black.
      {"bc1 three colours", Bc::one, colour_block(0x001f, 0xf800), 1},
      {"bc1 equal endpoints", Bc::one, colour_block(0x7bef, 0x7bef), 0},
      {"bc1 four colours", Bc::one, colour_block(0xffff, 0x0000), 0},
      {"bc3 eight alphas", Bc::three, joined(ramp_block(250, 3), colour_block(0xf800, 0x001f)), 1},
      {"bc3 six alphas with 0 and 255", Bc::three, joined(ramp_block(3, 250), colour_block(0xf800, 0x001f)), 1},
      {"bc3 equal alphas", Bc::three, joined(ramp_block(77, 77), colour_block(0x07e0, 0x07e0)), 0},
      {"bc4 eight values", Bc::four, ramp_block(255, 0), 1},
      {"bc4 six values", Bc::four, ramp_block(0, 255), 0},
      {"bc5 eight and six values", Bc::five, joined(ramp_block(200, 1), ramp_block(1, 200)), 1},
  };
  for (const SquishCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t size = block_bytes(c.format);
    ASSERT_EQ(c.blocks.size() % size, 0u);
    int most = 0;
    std::size_t worst = 0;
    for (std::size_t at = 0; at < c.blocks.size(); at += size) {
      const auto a = ours(c.format, c.blocks.data() + at);
      const auto b = theirs(c.format, c.blocks.data() + at);
      for (std::size_t k = 0; k < a.size(); ++k) {
        const int d = std::abs(int{a[k]} - int{b[k]});
        if (d > most) most = d, worst = at / size;
      }
    }
    EXPECT_LE(most, c.tolerance) << "worst block " << worst;
  }
#endif
}

}  // namespace
}  // namespace tarnel::app::preview::dds
