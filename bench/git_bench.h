#pragma once
// What the benchmarks that run git share: a git of their own (no system or
// user settings, a fixed identity), shell lines and bare git runs in a
// repository, and the timing of a piece of work with the median of rounds,
// ours and the other run in turn round by round so that a busy moment of the
// machine falls on both.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "process/process.h"

namespace tarnel::bench {

// Git without the machine's or the user's settings, signing as "Bench";
// `home`, when given, becomes HOME.
inline void isolate_git(const std::filesystem::path& home = {}) {
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  setenv("GIT_AUTHOR_NAME", "Bench", 1);
  setenv("GIT_AUTHOR_EMAIL", "bench@example.com", 1);
  setenv("GIT_COMMITTER_NAME", "Bench", 1);
  setenv("GIT_COMMITTER_EMAIL", "bench@example.com", 1);
}

// Whether a shell line run in `folder` succeeded; its output is dropped.
inline bool sh(const std::filesystem::path& folder, const std::string& line) {
  std::string full = "cd '" + folder.string() + "' && " + line + " >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

// Runs git with `args` in `repo` as bare git would be run; aborts when it
// fails, since a benchmark of a failing command measures nothing.
inline void bare_git(const std::filesystem::path& repo, std::vector<std::string> args) {
  process::Command command;
  command.program = "git";
  command.args = std::move(args);
  command.in_folder(repo);
  auto captured = process::capture_watched(command, std::nullopt, {}, {});
  if (!captured || captured->exit_code != 0) std::abort();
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
