#pragma once
// What a person running a benchmark may set in its environment:
// TARNEL_BENCH_MIB makes the data smaller (or larger) while trying things
// out, TARNEL_BENCH_ROUNDS sets the rounds of which the medians count.

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace tarnel::bench {

inline std::size_t env_number(const char* name, std::size_t otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

// The bytes the benchmark moves.
inline std::size_t bench_bytes(std::size_t mib = 1024) { return env_number("TARNEL_BENCH_MIB", mib) << 20; }

// At least one.
inline int bench_rounds(int otherwise = 3) {
  return std::max(1, static_cast<int>(env_number("TARNEL_BENCH_ROUNDS", static_cast<std::size_t>(otherwise))));
}

}  // namespace tarnel::bench
