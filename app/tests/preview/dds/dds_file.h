/*
 * Builds DDS files in memory from a header description and raw data, and makes repeatable filler
 * for that data. A test changes the fields it cares about in a DdsHeader, whose defaults give a 4
 * x 4 DXT1 texture, and dds_file writes them little-endian at fixed offsets and appends the data.
 * Nothing is checked against anything else, so a test can also build files whose header and data
 * disagree.
 */
#pragma once
// DDS files made byte by byte for the texture tests.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarnel::app::preview::testing {

struct DdsHeader {
  std::uint32_t width = 4, height = 4;
  std::uint32_t mipmaps = 0;  // with the mipmap-count flag when not 0
  bool mipmap_flag = false;
  std::uint32_t depth = 0;
  bool volume = false;
  std::uint32_t format_flags = 0x4;
  std::string_view four_cc = "DXT1";
  std::uint32_t bit_count = 0, r = 0, g = 0, b = 0, a = 0;
  std::optional<std::uint32_t> dxgi;  // an extended header with this format
  std::uint32_t dimension = 3;
};

inline void put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::vector<std::uint8_t> dds_file(const DdsHeader& h, std::span<const std::uint8_t> data) {
  // The extended header adds 20 bytes, 128 + 20 = 148; with dxgi set, four_cc and format_flags are
  // not used.
  const std::size_t head = h.dxgi ? 148 : 128;
  std::vector<std::uint8_t> f(head);
  std::memcpy(f.data(), "DDS ", 4);
  put32(f, 4, 124);
  put32(f, 8, 0x1007 | (h.mipmap_flag || h.mipmaps ? 0x20000u : 0u));
  put32(f, 12, h.height);
  put32(f, 16, h.width);
  put32(f, 24, h.depth);
  put32(f, 28, h.mipmaps);
  put32(f, 76, 32);
  put32(f, 80, h.dxgi ? 0x4 : h.format_flags);
  // Copies four bytes whatever the length of the view, so four_cc must have at least four
  // characters.
  std::memcpy(f.data() + 84, h.dxgi ? "DX10" : h.four_cc.data(), 4);
  put32(f, 88, h.bit_count);
  put32(f, 92, h.r);
  put32(f, 96, h.g);
  put32(f, 100, h.b);
  put32(f, 104, h.a);
  put32(f, 108, 0x1000);
  put32(f, 112, h.volume ? 0x200000u : 0u);
  if (h.dxgi) {
    put32(f, 128, *h.dxgi);
    put32(f, 132, h.dimension);
    put32(f, 140, 1);
  }
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// Bytes that look random and are the same on every run.
inline std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  // The seed changes only the low 32 bits, so the state never starts at zero, which the shifts
  // below could not leave.
  std::uint64_t x = 0x9e3779b97f4a7c15ull ^ seed;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x >> 32);
  }
  return out;
}

}  // namespace tarnel::app::preview::testing
