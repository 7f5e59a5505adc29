#pragma once
// Timing ours next to a bare command in the same run: each is run in turn,
// round by round, so that a busy moment of the machine falls on both.

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace tarnel::bench {

inline double seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// After one warm-up run of each (the file system's caches), the medians of
// `rounds` runs of ours and of the other.
inline std::pair<double, double> medians(const std::function<void()>& ours, const std::function<void()>& other,
                                         int rounds) {
  ours();
  other();
  std::vector<double> ours_times, other_times;
  for (int round = 0; round < rounds; ++round) {
    ours_times.push_back(seconds(ours));
    other_times.push_back(seconds(other));
  }
  return {median(ours_times), median(other_times)};
}

}  // namespace tarnel::bench
