#pragma once
// One decoded chunk of a binary Roblox file and its readers. Every reader
// advances the position and fails (false) when the bytes run out; none
// allocates for a count before the bytes for it are known to be there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::app::preview::model::roblox {

class Chunk {
 public:
  explicit Chunk(platform::Bytes payload) : bytes_(std::move(payload)) {}

  std::size_t size() const { return bytes_.size(); }
  std::size_t left() const { return bytes_.size() - at_; }

  bool byte(std::uint8_t& out);
  bool u32(std::uint32_t& out);
  bool f32(float& out);
  // A 32-bit length and that many bytes, as UTF-8 with U+FFFD for what is not.
  bool string(std::string& out);
  // n 32-bit values with their bytes interleaved: value i is the big-endian
  // number of the bytes at i, n + i, 2n + i and 3n + i.
  bool spread(std::size_t n, std::vector<std::uint32_t>& out);
  // Zigzag-coded differences, summed from 0 in wrapping 32-bit arithmetic.
  bool referents(std::size_t n, std::vector<std::int32_t>& out);
  // Spread values with the sign moved from bit 0 back to bit 31.
  bool floats(std::size_t n, std::vector<float>& out);
  // All X, then all Y, then all Z.
  bool threes(std::size_t n, std::vector<std::array<float, 3>>& out);
  bool take(std::size_t n, std::span<const std::uint8_t>& out);

 private:
  platform::Bytes bytes_;
  std::size_t at_ = 0;
};

// A chunk's payload as stored, a Zstandard frame, or an LZ4 block; nothing
// unless it decodes to exactly `length` bytes.
std::optional<platform::Bytes> unpack_chunk(std::span<const std::uint8_t> payload, bool compressed,
                                            std::size_t length);

// One LZ4 block into exactly `length` bytes; input that ends right after a
// match is refused, as the format always ends a block with literals.
std::optional<platform::Bytes> lz4_block(std::span<const std::uint8_t> input, std::size_t length);

}  // namespace tarnel::app::preview::model::roblox
