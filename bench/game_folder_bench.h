#pragma once
// What the benchmarks that time a game folder against `git status` share: a
// folder of many small files nested as a game nests them, room for it on
// the disk, and the median wall and processor time of repeated runs.

#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnel::bench {

inline std::string quoted(const std::filesystem::path& path) {
  std::string out = "'";
  out += path.string();
  out += "'";
  return out;
}

inline bool shell(const std::string& line) {
  return std::system(line.c_str()) == 0;
}

// Nested like a game: 100 files a folder, folders two deep.
inline std::string game_path_of(int i) {
  return "Assets/area" + std::to_string(i / 10000) + "/group" + std::to_string(i / 100 % 100) +
         "/asset" + std::to_string(i) + ".meta";
}

inline void make_game(const std::filesystem::path& folder, int files) {
  for (int i = 0; i < files; ++i) {
    const std::filesystem::path file = folder / game_path_of(i);
    if (i % 100 == 0) std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "fileFormatVersion: 2\nguid: " << i * 2654435761u << "\n";
  }
}

// Commits the folder to a new git repository in it, with no automatic
// upkeep: a commit of this many loose objects would start a gc in the
// background, which competes with both sides of the timing and deletes
// files under the clean-up's feet. `excluded`, when given, is a pattern
// git leaves out of the repository.
inline bool commit_to_git(const std::filesystem::path& folder, const std::string& excluded = {}) {
  const std::string exclude =
      excluded.empty() ? std::string() : "echo '" + excluded + "' >> .git/info/exclude && ";
  return shell("cd " + quoted(folder) +
               " && git init -q && git config gc.auto 0 && git config maintenance.auto false && " +
               exclude + "git add -A && git -c user.name=b -c user.email=b@b commit -qm all");
}

// Processor time, user and system, of this process or of its waited-for
// children.
inline double processor_seconds(int who) {
  struct rusage usage {};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
  double wall = 0;
  double processor = 0;
};

// The medians of `runs` runs; `who` says whose processor time counts.
template <typename Run>
Timing median_timing(int who, int runs, Run run) {
  std::vector<double> walls;
  std::vector<double> processors;
  for (int i = 0; i < runs; ++i) {
    const double processor_start = processor_seconds(who);
    const auto start = std::chrono::steady_clock::now();
    run();
    walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    processors.push_back(processor_seconds(who) - processor_start);
  }
  std::ranges::sort(walls);
  std::ranges::sort(processors);
  return {walls[walls.size() / 2], processors[processors.size() / 2]};
}

// The medians of runs timed one by one.
inline Timing median_of(std::vector<double> walls, std::vector<double> processors) {
  std::ranges::sort(walls);
  std::ranges::sort(processors);
  return {walls[walls.size() / 2], processors[processors.size() / 2]};
}

// One row of a comparison with the reference command: our time and its,
// and the ratios of wall and processor time.
inline void print_timing_line(const char* what, const Timing& ours, const Timing& reference,
                              const char* reference_name = "git status") {
  std::printf("%s   ours %8.1f ms   %s %8.1f ms   ratio %5.2f   processor ratio %5.2f\n", what,
              ours.wall * 1e3, reference_name, reference.wall * 1e3, ours.wall / reference.wall,
              ours.processor / reference.processor);
}

inline bool has_room(const std::filesystem::path& base, int files) {
  struct statvfs space {};
  if (::statvfs(base.c_str(), &space) != 0) return false;
  // A file costs an inode and a block here, and about as much again in git.
  const double bytes = static_cast<double>(space.f_bavail) * space.f_frsize;
  return space.f_favail > 3ull * files && bytes > 3.0 * 8192 * files;
}

}  // namespace tarnel::bench
