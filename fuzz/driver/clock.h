// The one clock of the driver: monotonic, so that a change of the wall
// clock neither ends a run early nor takes an input for a hang.
#pragma once

#include <cstdint>

#include <time.h>

namespace tarnel::fuzz::driver {

inline std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace tarnel::fuzz::driver
