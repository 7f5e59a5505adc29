// XXH64, exactly as its reference defines it.

#include "dewrap/zstd_xxhash.h"

#include "dewrap/zstd.h"
#include "platform/byte_order.h"

namespace tarnel::dewrap::zstd {
namespace {

constexpr std::uint64_t kPrime1 = Xxh64Stripes::kPrime1;
constexpr std::uint64_t kPrime2 = Xxh64Stripes::kPrime2;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// The count r has to stay between 1 and 63, since a shift of a 64-bit value by 64 is undefined;
// the callers here pass 1 to 31.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
  acc += input * kPrime2;
  acc = rotl(acc, 31);
  return acc * kPrime1;
}

std::uint64_t merge_round(std::uint64_t acc, std::uint64_t lane) {
  acc ^= round(0, lane);
  return acc * kPrime1 + kPrime4;
}

}  // namespace

// The lanes are copied, not changed, so more stripes can still be added afterwards.
std::uint64_t Xxh64Stripes::finish(std::span<const std::uint8_t> tail) const {
  const std::uint8_t* p = tail.data();
  const std::uint8_t* const end = p + tail.size();
  std::uint64_t h;
  // Input shorter than one stripe has left the lanes at their starting values, so the hash starts
  // from the seed instead.
  if (stripes_ > 0) {
    const auto [v1, v2, v3, v4] = lanes_;
    h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
    h = merge_round(h, v1);
    h = merge_round(h, v2);
    h = merge_round(h, v3);
    h = merge_round(h, v4);
  } else {
    h = seed_ + kPrime5;
  }
  h += static_cast<std::uint64_t>(bytes_taken() + tail.size());
  // A 31-byte tail goes as three 8-byte words, one 4-byte word and three single bytes.
  while (end - p >= 8) {
    h ^= round(0, platform::le::load64(p));
    h = rotl(h, 27) * kPrime1 + kPrime4;
    p += 8;
  }
  if (end - p >= 4) {
    h ^= static_cast<std::uint64_t>(platform::le::load32(p)) * kPrime1;
    h = rotl(h, 23) * kPrime2 + kPrime3;
    p += 4;
  }
  while (p < end) {
    h ^= static_cast<std::uint64_t>(*p) * kPrime5;
    h = rotl(h, 11) * kPrime1;
    ++p;
  }
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

std::uint64_t xxhash64(std::span<const std::uint8_t> data, std::uint64_t seed) {
  Xxh64Stripes stripes(seed);
  // Rounds down to whole stripes: of 100 bytes, 96 go to add and 4 to finish.
  const std::size_t whole = data.size() / Xxh64Stripes::kStripe * Xxh64Stripes::kStripe;
  stripes.add(data.first(whole));
  return stripes.finish(data.subspan(whole));
}

}  // namespace tarnel::dewrap::zstd
