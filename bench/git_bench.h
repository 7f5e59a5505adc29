#pragma once
// What the benchmarks that run git share: a git of their own (no system or
// user settings, a fixed identity), shell lines and bare git runs in a
// repository, and the timing of a piece of work with the median of rounds,
// ours and the other run in turn round by round so that a busy moment of the
// machine falls on both.

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "process/process.h"
#include "temp/temp.h"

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

// A scratch folder whose "home" is HOME and TARNEL_HOME's parent, with git
// isolated, and an empty folder "game" in it; exits when it cannot be made.
struct Scratch {
  temp::TempDir dir;
  std::filesystem::path game;
};
inline Scratch scratch_game(std::string_view prefix) {
  auto dir = temp::TempDir::create(prefix);
  if (!dir) {
    std::fprintf(stderr, "could not make a scratch folder\n");
    std::exit(1);
  }
  std::filesystem::path home = dir->path() / "home";
  isolate_git(home);
  setenv("TARNEL_HOME", (home / ".tarnel").c_str(), 1);
  std::filesystem::path game = dir->path() / "game";
  std::filesystem::create_directories(game);
  return {std::move(*dir), game};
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

// A game folder's worth of small text assets: 100 folders of 100 files, the
// change that the commit and save benchmarks time.
struct ManyAssets {
  static constexpr int kFolders = 100;
  static constexpr int kFilesEach = 100;
  static constexpr int kFiles = kFolders * kFilesEach;

  static std::string path(int folder, int file) {
    return "Assets/Level" + std::to_string(folder) + "/thing_" + std::to_string(file) + ".asset";
  }
  static void write(const std::filesystem::path& repo) {
    for (int f = 0; f < kFolders; ++f) {
      std::filesystem::create_directories(repo / std::filesystem::path(path(f, 0)).parent_path());
      for (int i = 0; i < kFilesEach; ++i) std::ofstream(repo / path(f, i)) << "value: " << i << "\n";
    }
  }
  // Appends a line naming the round to every file.
  static void change(const std::filesystem::path& repo, int round) {
    for (int f = 0; f < kFolders; ++f) {
      for (int i = 0; i < kFilesEach; ++i) std::ofstream(repo / path(f, i), std::ios::app) << "round " << round << "\n";
    }
  }
};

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
