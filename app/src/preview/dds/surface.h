#pragma once
// What a DDS file's header says of its first surface, and which level of
// its chain a preview reads.

#include <cstdint>
#include <optional>
#include <span>

namespace tarnel::app::preview::dds {

using Bytes = std::span<const std::uint8_t>;

enum class Kind { BC1, BC2, BC3, BC4, BC5, BC6H, BC7, Masked, RGBA16F, RGBA32F };

// Uncompressed integer pixels: bits per pixel and where each channel lies
// (a mask of 0 is an absent channel).
struct Masks {
  unsigned bit_count = 0;
  std::uint32_t r = 0, g = 0, b = 0, a = 0;
};

struct Surface {
  Kind kind = Kind::Masked;
  bool is_signed = false;
  Masks masks;
  std::uint32_t width = 0, height = 0, depth = 1;
  unsigned levels = 1;
  std::uint64_t data_offset = 0;
};

// The largest top level read, in pixels.
inline constexpr std::uint64_t most_pixels = 1ull << 28;

// Reads the header; nothing for anything but the forms listed in the file
// description (see the tables in surface.cpp).
std::optional<Surface> surface_of(Bytes bytes);

// One level of the chain: its size and where its first slice lies.
struct Level {
  std::uint32_t width = 0, height = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The bytes of one slice of a level of that size.
std::optional<std::uint64_t> level_size(const Surface& s, std::uint32_t width, std::uint32_t height);

// The smallest level whose larger side is still at least `wanted` (or the
// last one), checked to lie inside a file of `file_size` bytes.
std::optional<Level> choose_level(const Surface& s, std::uint32_t wanted, std::uint64_t file_size);

}  // namespace tarnel::app::preview::dds
