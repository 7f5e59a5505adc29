#pragma once
// The Merkle-Damgard framing that SHA-1 and SHA-256 share: 64-byte blocks,
// then one 0x80 byte, zeros, and the length in bits as a big-endian 64-bit
// number, which takes one or two final blocks.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace tarnel::platform::digest_blocks {

inline constexpr std::size_t kBlockSize = 64;

// Calls `compress(block)` for every block of the padded message. `total`,
// when the message began in blocks compressed earlier, is its whole length.
template <typename Compress>
void for_each_padded_block(std::span<const std::uint8_t> bytes, Compress&& compress,
                           std::optional<std::uint64_t> total = std::nullopt) {
  std::size_t whole = bytes.size() / kBlockSize * kBlockSize;
  for (std::size_t at = 0; at < whole; at += kBlockSize) compress(bytes.data() + at);

  std::uint8_t tail[2 * kBlockSize] = {};
  std::size_t rest = bytes.size() - whole;
  if (rest) std::memcpy(tail, bytes.data() + whole, rest);
  tail[rest] = 0x80;
  std::size_t tail_size = rest + 1 + 8 <= kBlockSize ? kBlockSize : 2 * kBlockSize;
  std::uint64_t bits = total.value_or(bytes.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  compress(tail);
  if (tail_size == 2 * kBlockSize) compress(tail + kBlockSize);
}

}  // namespace tarnel::platform::digest_blocks
