// Committing every change of a game folder: commit_all_with on 10,000
// changed files next to "git add -A && git commit" on the same change, in
// the same run. The ratio is what the save's own steps (status, the
// large-file plan, the risky-file check, the staged list) cost over git.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "context/context.h"
#include "git_bench.h"
#include "verbs/commit.h"

namespace {

namespace fs = std::filesystem;
using tarnel::bench::bare_git;
using tarnel::bench::median;
using tarnel::bench::seconds;
using tarnel::bench::sh;

using tarnel::bench::ManyAssets;
// A commit whose files were staged in the second they changed reads every
// one of them again, on either side, which many rounds meet: enough rounds
// that the medians are not those commits.
constexpr int kRounds = 7;

void make_repository(const fs::path& repo) {
  ManyAssets::write(repo);
  if (!sh(repo, "git init -q -b main && git add -A && git commit -q -m start")) {
    std::fprintf(stderr, "could not make the repository\n");
    std::exit(1);
  }
}

}  // namespace

int main() {
  auto scratch = tarnel::bench::scratch_game("tarnel-bench-commit-");
  const fs::path& repo = scratch.game;
  std::printf("making a repository of %d files...\n", ManyAssets::kFiles);
  make_repository(repo);

  tarnel::context::ContextSetup setup;
  setup.folder = repo;
  setup.out = [](std::string_view) {};
  auto context = tarnel::context::Context::open(std::move(setup));
  if (!context) return 1;

  std::vector<double> ours_times, git_times;
  int round = 0;
  for (int i = 0; i < kRounds; ++i) {
    ManyAssets::change(repo, ++round);
    ours_times.push_back(seconds([&] {
      auto committed = tarnel::verbs::commit_all_with(*context, "Bench", {});
      if (!committed || committed->files != static_cast<std::uint64_t>(ManyAssets::kFiles)) std::abort();
    }));
    ManyAssets::change(repo, ++round);
    git_times.push_back(seconds([&] {
      bare_git(repo, {"add", "-A"});
      bare_git(repo, {"commit", "-q", "-m", "Bench"});
    }));
  }
  double ours = median(ours_times);
  double git = median(git_times);
  std::printf("%-34s ours %8.1f ms   git %8.1f ms   ratio %5.2f   (%d files)\n", "commit-all of changed files",
              ours * 1e3, git * 1e3, ours / git, ManyAssets::kFiles);
  return 0;
}
