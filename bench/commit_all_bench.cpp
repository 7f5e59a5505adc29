// Committing every change of a game folder: commit_all_with on 10,000
// changed files next to "git add -A && git commit" on the same change, in
// the same run. The ratio is what the save's own steps (status, the
// large-file plan, the risky-file check, the staged list) cost over git.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "context/context.h"
#include "git_bench.h"
#include "temp/temp.h"
#include "verbs/commit.h"

namespace {

namespace fs = std::filesystem;
using tarnel::bench::bare_git;
using tarnel::bench::median;
using tarnel::bench::seconds;
using tarnel::bench::sh;

constexpr int kFolders = 100;
constexpr int kFilesEach = 100;  // 100 x 100 = 10,000 files
constexpr int kRounds = 3;

std::string file_path(int folder, int file) {
  return "Assets/Level" + std::to_string(folder) + "/thing_" + std::to_string(file) + ".asset";
}

void change_every_file(const fs::path& repo, int round) {
  for (int f = 0; f < kFolders; ++f) {
    for (int i = 0; i < kFilesEach; ++i) std::ofstream(repo / file_path(f, i), std::ios::app) << "round " << round << "\n";
  }
}

void make_repository(const fs::path& repo) {
  for (int f = 0; f < kFolders; ++f) {
    fs::create_directories(repo / fs::path(file_path(f, 0)).parent_path());
    for (int i = 0; i < kFilesEach; ++i) std::ofstream(repo / file_path(f, i)) << "value: " << i << "\n";
  }
  if (!sh(repo, "git init -q -b main && git add -A && git commit -q -m start")) {
    std::fprintf(stderr, "could not make the repository\n");
    std::exit(1);
  }
}

}  // namespace

int main() {
  auto scratch = tarnel::temp::TempDir::create("tarnel-bench-commit-");
  if (!scratch) return 1;
  fs::path home = scratch->path() / "home";
  tarnel::bench::isolate_git(home);
  setenv("TARNEL_HOME", (home / ".tarnel").c_str(), 1);
  fs::path repo = scratch->path() / "game";
  fs::create_directories(repo);
  std::printf("making a repository of %d files...\n", kFolders * kFilesEach);
  make_repository(repo);

  tarnel::context::ContextSetup setup;
  setup.folder = repo;
  setup.out = [](std::string_view) {};
  auto context = tarnel::context::Context::open(std::move(setup));
  if (!context) return 1;

  std::vector<double> ours_times, git_times;
  int round = 0;
  for (int i = 0; i < kRounds; ++i) {
    change_every_file(repo, ++round);
    ours_times.push_back(seconds([&] {
      auto committed = tarnel::verbs::commit_all_with(*context, "Bench", {});
      if (!committed || committed->files != static_cast<std::uint64_t>(kFolders * kFilesEach)) std::abort();
    }));
    change_every_file(repo, ++round);
    git_times.push_back(seconds([&] {
      bare_git(repo, {"add", "-A"});
      bare_git(repo, {"commit", "-q", "-m", "Bench"});
    }));
  }
  double ours = median(ours_times);
  double git = median(git_times);
  std::printf("%-34s ours %8.1f ms   git %8.1f ms   ratio %5.2f   (%d files)\n", "commit-all of changed files",
              ours * 1e3, git * 1e3, ours / git, kFolders * kFilesEach);
  return 0;
}
