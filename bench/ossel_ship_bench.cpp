// Shipping a saved hosted work as a person meets it (`tarnel ship`, a new
// process: the work backed up, the ship commit sent and main moved on a
// loopback server over HTTPS) next to `git push` of the same change to a
// bare repository, in the same run: each round changes 1,000 files of a
// 5,000-file game and saves them (untimed) on both sides, then times the
// ship and the push. The project has no checks. The ratio is ours / git's;
// beside each wall time is the processor time (user and system of the
// children: tarnel with its curl runs, git with its own).
//
// TARNEL_BENCH_ROUNDS sets the rounds (3), of which the medians count;
// TARNEL_BENCH_PLAIN ships over plain HTTP instead; TARNEL_BENCH_TARNEL
// names the tarnel program to time, and TARNEL_BENCH_OTHER an older build
// timed in the same rounds (it ships a work saved for it alone).

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "context/context.h"
#include "game_folder_bench.h"
#include "hosted_bench.h"
#include "hosted_work_bench.h"
#include "verbs/ossel/desk/desk.h"

#ifndef TARNEL_CLI_PROGRAM
#define TARNEL_CLI_PROGRAM ""
#endif

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;
using hosted::HostedTeam;
using hosted::must;
using hosted::open_context;
using hosted::write_project_file;

constexpr int kFiles = 5000;
constexpr int kChanged = 1000;

// A's version of the game's files becomes main on the server.
cas::Hash32 main_on_a(HostedTeam& team) {
  HostedTeam::use(team.a);
  make_game(team.a.folder, kFiles);
  write_project_file(team.a.folder);
  std::vector<std::string> paths{"tarnel.json"};
  for (int i = 0; i < kFiles; ++i) paths.push_back(game_path_of(i));
  return hosted::begin_on_a(team, paths);
}

void change_files(const fs::path& folder, int round) {
  for (int i = 0; i < kChanged; ++i)
    std::ofstream(folder / game_path_of(i * (kFiles / kChanged)))
        << "changed " << round << " " << i << "\n";
}

// A new work on main with the round's changes saved into it, not sent.
void save_round(const fs::path& folder, int round) {
  change_files(folder, round);
  hosted::save_into_new_work(folder, "bench/round-" + std::to_string(round),
                             "Round " + std::to_string(round), kChanged);
}

// The program's name from the environment variable, or `fallback`.
std::string program_named(const char* variable, const char* fallback) {
  const char* chosen = std::getenv(variable);
  return chosen && *chosen ? chosen : fallback;
}

// Times one ship by `program` of the work saved in `folder`; its wall and
// processor time go into `walls` and `processors`.
void ship_by(const std::string& program, const fs::path& folder, std::vector<double>& walls,
             std::vector<double>& processors) {
  const double processor = processor_seconds(RUSAGE_CHILDREN);
  const auto start = hosted::Clock::now();
  if (!shell("cd " + quoted(folder) + " && " + quoted(fs::path(program)) + " ship >/dev/null")) {
    std::fprintf(stderr, "%s ship failed\n", program.c_str());
    std::exit(1);
  }
  walls.push_back(hosted::seconds_since(start));
  processors.push_back(processor_seconds(RUSAGE_CHILDREN) - processor);
}

// How many files the ship that the folder last saw on main changed.
std::size_t files_of_last_ship(const fs::path& folder) {
  context::Context context = open_context(folder);
  verbs::ossel::desk::Desk desk =
      must(verbs::ossel::desk::open_hosted_game(context), "opening the desk");
  return must(desk.ossel.commit(desk.local.main), "reading main's ship").modified_targets.size();
}

}  // namespace

int main() {
  const fs::path scratch = hosted::bench_folder("tarnel-ossel-ship-bench");
  setenv("TARNEL_NAME", "Bench", 1);
  auto team = hosted::started_team(scratch / "team");
  const cas::Hash32 main = main_on_a(*team);
  hosted::join_b(*team, main);

  const fs::path git_game = scratch / "git-game";
  const fs::path bare = scratch / "bare.git";
  make_game(git_game, kFiles);
  write_project_file(git_game);
  if (!commit_to_git(git_game) || !shell("git init -q --bare " + quoted(bare)) ||
      !shell("cd " + quoted(git_game) + " && git push -q " + quoted(bare) +
             " HEAD:refs/heads/main")) {
    std::fprintf(stderr, "git failed\n");
    return 1;
  }

  const std::string ours = program_named("TARNEL_BENCH_TARNEL", TARNEL_CLI_PROGRAM);
  const std::string other = program_named("TARNEL_BENCH_OTHER", "");
  if (ours.empty() || !fs::exists(ours)) {
    std::fprintf(stderr, "no tarnel program; set TARNEL_BENCH_TARNEL\n");
    return 1;
  }
  std::vector<double> our_walls, our_cpu, other_walls, other_cpu, git_walls, git_cpu;
  std::size_t files = kChanged;
  int saves = 0;
  for (int round = 0; round < static_cast<int>(hosted::rounds()); ++round) {
    save_round(team->b.folder, saves++);
    ship_by(ours, team->b.folder, our_walls, our_cpu);
    files = std::min(files, files_of_last_ship(team->b.folder));
    if (!other.empty()) {
      save_round(team->b.folder, saves++);
      ship_by(other, team->b.folder, other_walls, other_cpu);
      files = std::min(files, files_of_last_ship(team->b.folder));
    }

    change_files(git_game, round);
    if (!shell("cd " + quoted(git_game) +
               " && git add -A && git -c user.name=b -c user.email=b@b commit -qm round")) {
      std::fprintf(stderr, "git commit failed\n");
      return 1;
    }
    const double cpu = processor_seconds(RUSAGE_CHILDREN);
    const auto start = hosted::Clock::now();
    if (!shell("cd " + quoted(git_game) + " && git push -q " + quoted(bare) +
               " HEAD:refs/heads/main")) {
      std::fprintf(stderr, "git push failed\n");
      return 1;
    }
    git_walls.push_back(hosted::seconds_since(start));
    git_cpu.push_back(processor_seconds(RUSAGE_CHILDREN) - cpu);
  }
  double load[3] = {0, 0, 0};
  (void)getloadavg(load, 3);
  std::printf(
      "tarnel ship, a new process, of a saved work of %d changed files of %d, %zu shipped, over "
      "%s; medians of %zu rounds, load %.2f %.2f %.2f\n",
      kChanged, kFiles, files, hosted::over_tls() ? "HTTPS" : "HTTP", hosted::rounds(), load[0],
      load[1], load[2]);
  print_timing_line("  ship", median_of(our_walls, our_cpu), median_of(git_walls, git_cpu),
                    "git push");
  if (!other.empty()) {
    print_timing_line("  other", median_of(other_walls, other_cpu), median_of(git_walls, git_cpu),
                      "git push");
  }
  std::fflush(stdout);
  team.reset();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return files == static_cast<std::size_t>(kChanged) ? 0 : 1;
}
