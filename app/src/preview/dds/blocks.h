#pragma once
// Decoders for one 4 x 4 block of the seven block-compressed formats,
// written from the Khronos Data Format Specification. Each writes 16
// pixels into `out`, row by row, `pitch` elements between rows.

#include <cstdint>
#include <span>

namespace tarnel::app::preview::dds {

using Block = std::span<const std::uint8_t>;

// 8 bytes; RGBA, index 3 transparent black when colour 0 <= colour 1.
void decode_bc1(Block block, std::uint8_t* out, std::size_t pitch);
// 16 bytes: 4-bit alpha, then a BC1 colour block always in four colours.
void decode_bc2(Block block, std::uint8_t* out, std::size_t pitch);
// 16 bytes: an interpolated alpha block, then the colour block.
void decode_bc3(Block block, std::uint8_t* out, std::size_t pitch);
// 16 bytes, RGBA in one of eight modes.
void decode_bc7(Block block, std::uint8_t* out, std::size_t pitch);

// 8 bytes; one float a pixel, in [0, 1], or [-1, 1] when signed.
void decode_bc4(Block block, float* out, std::size_t pitch, bool is_signed);
// 16 bytes; two floats a pixel (red, green).
void decode_bc5(Block block, float* out, std::size_t pitch, bool is_signed);
// 16 bytes; three floats a pixel (red, green, blue), half-float values.
void decode_bc6h(Block block, float* out, std::size_t pitch, bool is_signed);

// A 16-bit IEEE half as a float, every value kept.
float half_to_float(std::uint16_t h);

// The two- and three-subset partitions shared by BC6H and BC7, and the
// pixels whose index is a bit shorter in each subset.
std::uint8_t subset_of(unsigned subsets, unsigned partition, unsigned pixel);
std::uint8_t anchor_of(unsigned subsets, unsigned partition, unsigned subset);

// The subset of each of the 16 pixels, for one partition.
const std::uint8_t* partition_row(unsigned subsets, unsigned partition);

// Reads a block's bits from its lowest on.
class Bits {
 public:
  explicit Bits(Block block) {
    for (int i = 7; i >= 0; --i) lo_ = lo_ << 8 | block[static_cast<std::size_t>(i)];
    for (int i = 15; i >= 8; --i) hi_ = hi_ << 8 | block[static_cast<std::size_t>(i)];
  }
  std::uint32_t take(unsigned n) {
    if (n == 0) return 0;
    std::uint64_t v = 0;
    if (at_ < 64) {
      v = lo_ >> at_;
      if (at_ > 0 && at_ + n > 64) v |= hi_ << (64 - at_);
    } else if (at_ < 128) {
      v = hi_ >> (at_ - 64);
    }
    at_ += n;
    return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << n) - 1));
  }
  unsigned at() const { return at_; }

 private:
  std::uint64_t lo_ = 0;
  std::uint64_t hi_ = 0;
  unsigned at_ = 0;
};

}  // namespace tarnel::app::preview::dds
