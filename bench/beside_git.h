#pragma once
// Timing ours next to a bare command in the same run: each is run in turn,
// round by round, so that a busy moment of the machine falls on both. Git
// runs with no system or global settings and a fixed identity.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <functional>
#include <utility>
#include <vector>

namespace tarnel::bench {

inline void isolate_git() {
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  setenv("GIT_AUTHOR_NAME", "Bench", 1);
  setenv("GIT_AUTHOR_EMAIL", "bench@example.com", 1);
  setenv("GIT_COMMITTER_NAME", "Bench", 1);
  setenv("GIT_COMMITTER_EMAIL", "bench@example.com", 1);
}

// Runs a shell line in `folder`, its output dropped; whether it succeeded.
inline bool sh(const std::filesystem::path& folder, const std::string& line) {
  std::string full = "cd '" + folder.string() + "' && " + line + " >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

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
