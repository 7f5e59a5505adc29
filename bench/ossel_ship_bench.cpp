// Shipping a saved hosted work (`tarnel ship` through the library: the work
// backed up, the ship commit sent and main moved on a loopback server over
// HTTPS) next to `git push` of the same change to a bare repository, in the
// same run: each round changes 1,000 files of a 5,000-file game and saves
// them (untimed) on both sides, then times the ship and the push. The
// project has no checks. The ratio is ours / git's; beside each wall time
// is the processor time (every thread, user and system; curl's and git's
// children included).
//
// TARNEL_BENCH_ROUNDS sets the rounds (3), of which the medians count;
// TARNEL_BENCH_PLAIN ships over plain HTTP instead.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "context/context.h"
#include "game_folder_bench.h"
#include "hosted_bench.h"
#include "hosted_work_bench.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ship.h"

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

std::size_t ship_ours(const fs::path& folder) {
  context::Context context = open_context(folder);
  const verbs::ShipOutcome outcome = must(verbs::ship(context, verbs::ShipArgs{}), "shipping");
  if (!outcome.shipped) {
    std::fprintf(stderr, "nothing shipped\n");
    std::exit(1);
  }
  return outcome.files.size();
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

  std::vector<double> our_walls, our_cpu, git_walls, git_cpu;
  std::size_t files = 0;
  for (int round = 0; round < static_cast<int>(hosted::rounds()); ++round) {
    save_round(team->b.folder, round);
    double cpu = processor_seconds(RUSAGE_SELF) + processor_seconds(RUSAGE_CHILDREN);
    auto start = hosted::Clock::now();
    files = ship_ours(team->b.folder);
    our_walls.push_back(hosted::seconds_since(start));
    our_cpu.push_back(processor_seconds(RUSAGE_SELF) + processor_seconds(RUSAGE_CHILDREN) - cpu);

    change_files(git_game, round);
    if (!shell("cd " + quoted(git_game) +
               " && git add -A && git -c user.name=b -c user.email=b@b commit -qm round")) {
      std::fprintf(stderr, "git commit failed\n");
      return 1;
    }
    cpu = processor_seconds(RUSAGE_CHILDREN);
    start = hosted::Clock::now();
    if (!shell("cd " + quoted(git_game) + " && git push -q " + quoted(bare) +
               " HEAD:refs/heads/main")) {
      std::fprintf(stderr, "git push failed\n");
      return 1;
    }
    git_walls.push_back(hosted::seconds_since(start));
    git_cpu.push_back(processor_seconds(RUSAGE_CHILDREN) - cpu);
  }
  std::printf("ship of a saved work of %d changed files of %d, %zu shipped, over %s\n", kChanged,
              kFiles, files, hosted::over_tls() ? "HTTPS" : "HTTP");
  print_timing_line("  ship", median_of(our_walls, our_cpu), median_of(git_walls, git_cpu),
                    "git push");
  std::fflush(stdout);
  team.reset();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return files == static_cast<std::size_t>(kChanged) ? 0 : 1;
}
