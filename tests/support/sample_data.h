#pragma once
// Varied, reproducible inputs for codec, chunking and hashing tests.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::testing {

enum class SampleKind { Empty, Text, Binary, Random, Runs, Mixed };

// `size` bytes of the given kind from a seed; the same arguments always give
// the same bytes.
platform::Bytes sample_bytes(SampleKind kind, std::size_t size, std::uint64_t seed = 1);
std::string sample_kind_name(SampleKind kind);

inline constexpr SampleKind kAllSampleKinds[] = {SampleKind::Empty,  SampleKind::Text,
                                                 SampleKind::Binary, SampleKind::Random,
                                                 SampleKind::Runs,   SampleKind::Mixed};

// Bytes written out in a test, e.g. bytes_of({0x1f, 0x8b, 8}).
platform::Bytes bytes_of(std::initializer_list<int> values);

// Lower-case hexadecimal digits of the bytes.
std::string hex(std::span<const std::uint8_t> bytes);

// A small fast generator for tests (splitmix64).
class TestRng {
 public:
  explicit TestRng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  std::uint64_t below(std::uint64_t bound) { return bound ? next() % bound : 0; }

 private:
  std::uint64_t state_;
};

}  // namespace tarnel::testing
