// Taking back a ship of a hosted game (`tarnel undo <id> --yes` through
// the library: an undo commit made and sent over HTTPS to a loopback
// server, main moved to it, the ship's work kept aside, the folder laid)
// next to `git revert --no-edit` and `git push` of the same commit to a
// bare repository, in the same run. The game is the one beginning a game
// times, 20,000 files, 2 GiB; each round changes 1,000 of them, commits and
// pushes them (untimed) and times git's revert, then makes the same change,
// saves and ships it (untimed) and times the undo, which also gives the
// folder the ship's work back, set aside. One folder serves both, git
// leaving `.tarnel` out, so each side takes back the same change. The
// ratio is ours / git's; beside it the ratio of processor time.
//
// TARNEL_BENCH_MIB sets the folder's size (2048); TARNEL_BENCH_ROUNDS the
// rounds (3), of which the medians count; TARNEL_BENCH_PLAIN sends over
// plain HTTP.

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game_folder_bench.h"
#include "git_bench.h"
#include "hosted_begin_bench.h"
#include "hosted_work_bench.h"
#include "verbs/ossel/undo/undo.h"
#include "verbs/ship.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;
using hosted::must;

constexpr std::size_t kChanged = 1000;

void change_files(const fs::path& folder, const std::vector<std::string>& paths, int round) {
  const std::size_t stride = std::max<std::size_t>(1, paths.size() / kChanged);
  for (std::size_t i = 0; i < kChanged; ++i)
    std::ofstream(folder / paths[i * stride]) << "changed " << round << " " << i << "\n";
}

std::string ship_round(const fs::path& folder, int round) {
  hosted::save_into_new_work(folder, "bench/round-" + std::to_string(round),
                             "Round " + std::to_string(round), kChanged);
  context::Context context = hosted::open_context(folder);
  const verbs::ShipOutcome outcome = must(verbs::ship(context, verbs::ShipArgs{}), "shipping");
  if (!outcome.shipped || !outcome.commit) hosted::fail(TarnelError("nothing shipped"), "shipping");
  return *outcome.commit;
}

void undo_ours(const fs::path& folder, const std::string& ship) {
  context::Context context = hosted::open_context(folder);
  verbs::UndoArgs args;
  args.which = ship;
  args.confirm = true;
  const verbs::Undone undone =
      must(verbs::ossel::undo::back_out(context, args), "taking the ship back");
  if (!undone.taken_back)
    hosted::fail(TarnelError("the ship was not taken back"), "taking the ship back");
}

}  // namespace

int main() {
  const fs::path scratch = hosted::bench_folder("tarnel-ossel-undo-bench");
  setenv("TARNEL_NAME", "Bench", 1);
  isolate_git();
  auto team = hosted::started_team(scratch / "team", false);
  const std::string session = hosted::add_bench_person(*team);
  const fs::path folder = scratch / "game";
  const std::vector<std::string> paths = hosted::write_begin_folder(folder);
  hosted::make_empty_game(*team, "game");
  hosted::use_signed_in_home(*team, scratch / "home", session);
  hosted::begin_game(*team, folder, "game");

  const fs::path bare = scratch / "bare.git";
  const std::string in = "cd " + quoted(folder) + " && ";
  if (!commit_to_git(folder, "/.tarnel/") || !shell("git init -q --bare " + quoted(bare)) ||
      !shell(in + "git push -q " + quoted(bare) + " HEAD:refs/heads/main"))
    hosted::fail(TarnelError("git failed"), "making the repositories");

  std::vector<double> our_walls, our_cpu, git_walls, git_cpu;
  for (int round = 0; round < bench_rounds(3); ++round) {
    change_files(folder, paths, round);
    if (!shell(in + "git commit -qam Round && git push -q " + quoted(bare) +
               " HEAD:refs/heads/main"))
      hosted::fail(TarnelError("git failed"), "git commit and push");
    double cpu = processor_seconds(RUSAGE_CHILDREN);
    auto start = hosted::Clock::now();
    if (!shell(in + "git revert --no-edit HEAD >/dev/null && git push -q " + quoted(bare) +
               " HEAD:refs/heads/main"))
      hosted::fail(TarnelError("git failed"), "git revert and push");
    git_walls.push_back(hosted::seconds_since(start));
    git_cpu.push_back(processor_seconds(RUSAGE_CHILDREN) - cpu);

    change_files(folder, paths, round);
    const std::string ship = ship_round(folder, round);
    cpu = processor_seconds(RUSAGE_SELF) + processor_seconds(RUSAGE_CHILDREN);
    start = hosted::Clock::now();
    undo_ours(folder, ship);
    our_walls.push_back(hosted::seconds_since(start));
    our_cpu.push_back(processor_seconds(RUSAGE_SELF) + processor_seconds(RUSAGE_CHILDREN) - cpu);
  }
  std::printf("taking back a ship of %zu files of a %zu-file, %zu MiB game, over %s\n", kChanged,
              paths.size() + 1, hosted::begin_bytes() >> 20, hosted::over_tls() ? "HTTPS" : "HTTP");
  print_timing_line("  undo", median_of(our_walls, our_cpu), median_of(git_walls, git_cpu),
                    "git revert+push");
  std::fflush(stdout);
  team.reset();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
