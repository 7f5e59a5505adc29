#pragma once
// XXH64 taken a 32-byte stripe at a time, so that a pass over the input
// made for another reason can feed the checksum as it goes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/byte_order.h"

namespace tarnel::dewrap::zstd {

class Xxh64Stripes {
 public:
  explicit Xxh64Stripes(std::uint64_t seed)
      : seed_(seed), lanes_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1} {}

  // The next stripe, given as its four little-endian words.
  void add(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3) {
    lanes_[0] = round(lanes_[0], w0);
    lanes_[1] = round(lanes_[1], w1);
    lanes_[2] = round(lanes_[2], w2);
    lanes_[3] = round(lanes_[3], w3);
    stripes_ += 1;
  }

  // The next stripes: `bytes` holds a whole number of them. The lanes run
  // in locals, which the byte loads could not be proven to leave alone.
  void add(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    auto [v1, v2, v3, v4] = lanes_;
    const std::size_t n = bytes.size() / kStripe;
    for (std::size_t i = 0; i < n; ++i, p += kStripe) {
      v1 = round(v1, platform::le::load64(p));
      v2 = round(v2, platform::le::load64(p + 8));
      v3 = round(v3, platform::le::load64(p + 16));
      v4 = round(v4, platform::le::load64(p + 24));
    }
    lanes_ = {v1, v2, v3, v4};
    stripes_ += n;
  }

  std::size_t bytes_taken() const { return stripes_ * kStripe; }

  // The hash of all the stripes taken followed by `tail`, fewer than 32 bytes.
  std::uint64_t finish(std::span<const std::uint8_t> tail) const;

  static constexpr std::size_t kStripe = 32;
  static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
  static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;

 private:
  static std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
    acc += input * kPrime2;
    acc = (acc << 31) | (acc >> 33);
    return acc * kPrime1;
  }

  std::uint64_t seed_;
  std::array<std::uint64_t, 4> lanes_;
  std::size_t stripes_ = 0;
};

}  // namespace tarnel::dewrap::zstd
