// `tarnel who` on a git-kept game as a person meets it: a new process in
// the game's folder, which fetches the remote, reads the folder's status,
// records its unsaved changes, and looks at teammates' works, holds and the
// latest ships. Next to it, in the same run and round by round, the two
// git commands that do the least of that work: `git status` then
// `git fetch --prune` on the same repository. 100,000 files, 10 of them
// changed and not saved, on a work with a saved change of its own, two
// teammates' works on a local bare remote.
//
// TARNEL_BENCH_OTHER names another `tarnel` program (one built from an
// older tree) to time in the same rounds, so that before and after are
// measured on the same machine at the same moment. The count of git runs
// of one look is printed for each program too. The ratio is ours / git's;
// beside the wall time is the processor time of the processes waited for,
// which a busy machine moves far less.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "game_folder_bench.h"
#include "git_bench.h"
#include "process/process.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel::bench;

constexpr int kFiles = 100000;
constexpr int kUnsaved = 10;
constexpr int kRounds = 7;

#ifndef TARNEL_CLI_PROGRAM
#define TARNEL_CLI_PROGRAM ""
#endif

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "who benchmark: %s\n", why.c_str());
  std::exit(1);
}

void must(bool done, const std::string& what) {
  if (!done) fail(what + " failed");
}

// The remote, main, two teammates' works and this folder's own work with a
// saved change, then the unsaved changes spread over the game.
void make_team(const fs::path& game, const fs::path& remote) {
  make_game(game, kFiles);
  must(commit_to_git(game), "committing the game");
  const std::string in = "cd " + quoted(game) + " && ";
  must(shell("git init -q --bare " + quoted(remote)), "making the remote");
  must(shell(in +
             "git branch -q -M main && git config user.name Ana && git config user.email "
             "ana@example.com && "
             "git remote add origin " +
             quoted(remote) +
             " && git push -q origin main && git fetch -q origin && "
             "git branch -q -u origin/main"),
       "pushing main");
  for (int k = 1; k <= 2; ++k) {
    const std::string mate = "mate" + std::to_string(k);
    std::ofstream(game / game_path_of(k * 100 + 5)) << "teammate " << k << "\n";
    must(shell(in + "git checkout -q -b " + mate + "/work origin/main && git -c user.name=Mate" +
               std::to_string(k) + " commit -qam 'Work of " + mate + "' && git push -q origin " +
               mate + "/work"),
         "pushing a teammate's work");
  }
  must(shell(in + "git checkout -q -b ana/level origin/main"), "starting the work");
  std::ofstream(game / game_path_of(305)) << "saved\n";
  must(shell(in + "git commit -qam 'A saved change' && git push -q -u origin ana/level && "
                  "git branch -q -D mate1/work mate2/work"),
       "saving the work");
  for (int i = 0; i < kUnsaved; ++i)
    std::ofstream(game / game_path_of(i * (kFiles / kUnsaved))) << "changed\n";
}

struct Timed {
  std::vector<double> walls, processors;
};

// Runs the command in the game and adds its wall and processor time.
void timed(const fs::path& game, const std::string& line, Timed& into) {
  tarnel::process::Command command = tarnel::process::shell(line);
  command.in_folder(game);
  const double processor_start = processor_seconds(RUSAGE_CHILDREN);
  double wall = seconds([&] {
    auto captured = tarnel::process::capture_watched(command, std::nullopt, {}, {});
    if (!captured || captured->exit_code != 0) fail("\"" + line + "\" failed");
  });
  into.walls.push_back(wall);
  into.processors.push_back(processor_seconds(RUSAGE_CHILDREN) - processor_start);
}

// The git that PATH names.
fs::path real_git() {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (std::size_t at = 0; at <= folders.size();) {
    std::size_t end = std::min(folders.find(':', at), folders.size());
    fs::path candidate = fs::path(folders.substr(at, end - at)) / "git";
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  fail("no git on PATH");
}

// The git runs of one look, with a `git` first on PATH that counts them.
int git_runs(const fs::path& game, const fs::path& scratch, const std::string& program) {
  const fs::path bin = scratch / "counting-git", log = scratch / "git-runs.log";
  fs::create_directories(bin);
  std::ofstream(bin / "git") << "#!/bin/sh\necho run >> " << quoted(log) << "\nexec "
                             << quoted(real_git()) << " \"$@\"\n";
  fs::permissions(bin / "git", fs::perms::owner_all);
  fs::remove(log);
  must(shell("cd " + quoted(game) + " && PATH=" + quoted(bin) + ":\"$PATH\" " +
             quoted(fs::path(program)) + " who >/dev/null"),
       "a counted look");
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

std::string load() {
  double averages[3] = {0, 0, 0};
  if (getloadavg(averages, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", averages[0], averages[1], averages[2]);
  return text;
}

}  // namespace

int main() {
  const char* chosen = std::getenv("TARNEL_BENCH_TARNEL");
  const std::string ours = chosen && *chosen ? chosen : TARNEL_CLI_PROGRAM;
  const char* before_set = std::getenv("TARNEL_BENCH_OTHER");
  const std::optional<std::string> before =
      before_set && *before_set ? std::optional<std::string>(before_set) : std::nullopt;
  if (ours.empty() || !fs::exists(ours)) fail("no tarnel program; set TARNEL_BENCH_TARNEL");
  auto scratch = scratch_game("tarnel-bench-who-");
  if (!has_room(scratch.dir.path(), kFiles)) {
    std::printf("who on %d files: skipped, the disk has no room\n", kFiles);
    return 0;
  }
  std::printf("making a game of %d files with a local bare remote...\n", kFiles);
  const fs::path& game = scratch.game;
  make_team(game, scratch.dir.path() / "remote.git");

  const std::string who = quoted(fs::path(ours)) + " who >/dev/null";
  const std::string who_before =
      before ? quoted(fs::path(*before)) + " who >/dev/null" : std::string();
  const std::string git = "git status >/dev/null && git fetch -q --prune origin";
  Timed ours_times, before_times, git_times, ignored;
  // Warm: the folder's metadata in the page cache, the index refreshed.
  timed(game, git, ignored);
  timed(game, who, ignored);
  if (before) timed(game, who_before, ignored);
  const std::string load_before = load();
  for (int round = 0; round < kRounds; ++round) {
    timed(game, who, ours_times);
    if (before) timed(game, who_before, before_times);
    timed(game, git, git_times);
  }
  const Timing reference = median_of(git_times.walls, git_times.processors);
  std::printf(
      "tarnel who on %d files, %d unsaved, 2 teammates' works: a new process each, medians of %d "
      "rounds\n",
      kFiles, kUnsaved, kRounds);
  print_timing_line("  tarnel who   ", median_of(ours_times.walls, ours_times.processors),
                    reference, "git status + git fetch");
  if (before) {
    print_timing_line("  before       ", median_of(before_times.walls, before_times.processors),
                      reference, "git status + git fetch");
  }
  std::printf("  git runs of one look: %d", git_runs(game, scratch.dir.path(), ours));
  if (before) std::printf("   before: %d", git_runs(game, scratch.dir.path(), *before));
  std::printf("\n  load average: %s before the rounds, %s after\n", load_before.c_str(),
              load().c_str());
  std::fflush(stdout);
  return 0;
}
