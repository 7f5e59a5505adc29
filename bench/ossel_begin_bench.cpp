// Beginning a hosted game (`tarnel join --create` through the library: a
// folder of 20,000 files, 2 GiB, stored, made the first version, sent over
// HTTPS to a loopback server and made main) next to `git init`, `git add
// -A`, `git commit` and `git push` of the same folder to a new bare
// repository, in the same run. Each round begins a new game from a new
// home on a server of its own, and git starts from no repository, so
// neither side finds the bytes already stored. The ratio is ours / git's;
// beside it the ratio of processor time (this process, the server's
// threads and curl for ours, git's children for git's).
//
// TARNEL_BENCH_MIB sets the folder's size (2048); TARNEL_BENCH_ROUNDS the
// rounds (3), of which the medians count; TARNEL_BENCH_PLAIN sends over
// plain HTTP.

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "game_folder_bench.h"
#include "git_bench.h"
#include "hosted_begin_bench.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;

// What beginning leaves in the folder, and the round's home and server
// folder, so that the next round begins anew.
void forget_ours(const fs::path& folder, const fs::path& home, const fs::path& server) {
  std::error_code ignored;
  fs::remove_all(server, ignored);
  fs::remove_all(folder / ".tarnel", ignored);
  fs::remove(folder / ".gitignore", ignored);
  fs::remove_all(home, ignored);
}

}  // namespace

int main() {
  const fs::path scratch = hosted::bench_folder("tarnel-ossel-begin-bench");
  setenv("TARNEL_NAME", "Bench", 1);
  isolate_git();
  const fs::path folder = scratch / "game";
  const std::size_t files = hosted::write_begin_folder(folder).size() + 1;
  const std::string in = "cd " + quoted(folder) + " && ";

  std::vector<double> our_walls, our_cpu, git_walls, git_cpu;
  for (int round = 0; round < bench_rounds(3); ++round) {
    // A server of the round's own, since it keeps what it is sent in memory.
    const std::string game = "game-" + std::to_string(round);
    const fs::path home = scratch / ("home-" + std::to_string(round));
    const fs::path server = scratch / ("team-" + std::to_string(round));
    auto team = hosted::started_team(server, false);
    hosted::make_empty_game(*team, game);
    hosted::use_signed_in_home(*team, home, hosted::add_bench_person(*team));
    double cpu = processor_seconds(RUSAGE_SELF) + processor_seconds(RUSAGE_CHILDREN);
    auto start = hosted::Clock::now();
    hosted::begin_game(*team, folder, game);
    our_walls.push_back(hosted::seconds_since(start));
    our_cpu.push_back(processor_seconds(RUSAGE_SELF) + processor_seconds(RUSAGE_CHILDREN) - cpu);
    team.reset();
    forget_ours(folder, home, server);

    const fs::path bare = scratch / "bare.git";
    if (!shell("git init -q --bare " + quoted(bare)))
      hosted::fail(TarnelError("git failed"), "git init --bare");
    cpu = processor_seconds(RUSAGE_CHILDREN);
    start = hosted::Clock::now();
    if (!shell(in +
               "git init -q && git config gc.auto 0 && git add -A && git commit -qm Begin && git "
               "push -q " +
               quoted(bare) + " HEAD:refs/heads/main"))
      hosted::fail(TarnelError("git failed"), "git add, commit and push");
    git_walls.push_back(hosted::seconds_since(start));
    git_cpu.push_back(processor_seconds(RUSAGE_CHILDREN) - cpu);
    std::error_code ignored;
    fs::remove_all(folder / ".git", ignored);
    fs::remove_all(bare, ignored);
  }
  std::printf("beginning a game of %zu files, %zu MiB, over %s\n", files,
              hosted::begin_bytes() >> 20, hosted::over_tls() ? "HTTPS" : "HTTP");
  print_timing_line("  begin", median_of(our_walls, our_cpu), median_of(git_walls, git_cpu),
                    "git add+commit+push");
  std::fflush(stdout);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
