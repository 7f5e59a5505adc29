/*
 * Computes SHA-1 digests of a byte range held in memory. The digest starts from the fixed initial
 * state, folds each padded 64-byte block into it in order, and stores the five words big-endian;
 * the hex forms print that result.
 */
#include "sha1/sha1.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/digest_blocks.h"
#include "platform/byte_order.h"

namespace tarnel::sha1 {
namespace {

using State = std::array<std::uint32_t, 5>;

// Reads exactly 64 bytes from `block` and updates `h` in place, so blocks must come in message
// order.
void compress(State& h, const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = platform::be::load32(block + 4 * i);
  // Stretches 16 loaded words to 80, each depending on earlier ones, so the loop must run upwards.
  for (int i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    // Computed before the shift below overwrites the old values; sums wrap modulo 2^32 as the
    // algorithm requires.
    std::uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = t;
  }
  // Adding to the old state, not replacing it, chains this block to those before.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

State hash_state(std::span<const std::uint8_t> bytes) {
  State h = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  platform::digest_blocks::for_each_padded_block(bytes,
                                       [&](const std::uint8_t* block) { compress(h, block); });
  return h;
}

}  // namespace

Digest digest(std::span<const std::uint8_t> bytes) {
  State h = hash_state(bytes);
  Digest out;
  for (std::size_t i = 0; i < h.size(); ++i) platform::be::store32(out.data() + 4 * i, h[i]);
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // Twenty bytes give two digits each, high half first.
  text.reserve(40);
  for (std::uint8_t byte : digest(bytes)) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

std::string hex(std::string_view text) {
  return hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tarnel::sha1
