// The git-heavy queries on a repository of 100,000 files (the file list of
// a version, the status entries with 1,000 changed and 1,000 new files),
// each next to the bare git command that answers it whole, in the same run:
// the ratio is our overhead over git itself (settings, capture, decoding,
// reading). The file list runs two shorter listings of git's side by side
// in place of the whole records of "ls-tree -r".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "git/git.h"
#include "git_bench.h"
#include "inspect/files.h"
#include "process/process.h"
#include "temp/temp.h"

namespace {

namespace fs = std::filesystem;
using tarnel::git::Git;
using tarnel::bench::bare_git;
using tarnel::bench::median;
using tarnel::bench::seconds;
using tarnel::bench::sh;

constexpr int kFolders = 100;
constexpr int kSubfolders = 10;
constexpr int kFilesEach = 100;  // 100 x 10 x 100 = 100,000 files
constexpr int kChanged = 1000;
constexpr int kNew = 1000;
constexpr int kRounds = 5;

std::string file_path(int folder, int sub, int file) {
  return "Assets/Level" + std::to_string(folder) + "/Part" + std::to_string(sub) + "/thing_" +
         std::to_string(file) + ".asset";
}

void make_repository(const fs::path& repo) {
  for (int f = 0; f < kFolders; ++f) {
    for (int s = 0; s < kSubfolders; ++s) {
      fs::create_directories(repo / fs::path(file_path(f, s, 0)).parent_path());
      for (int i = 0; i < kFilesEach; ++i) std::ofstream(repo / file_path(f, s, i)) << "value: " << i << "\n";
    }
  }
  if (!sh(repo, "git init -q -b main && git add -A && git commit -q -m start")) {
    std::fprintf(stderr, "could not make the repository\n");
    std::exit(1);
  }
  for (int i = 0; i < kChanged; ++i) std::ofstream(repo / file_path(i % kFolders, i % kSubfolders, i % kFilesEach), std::ios::app) << "changed\n";
  fs::create_directories(repo / "New");
  for (int i = 0; i < kNew; ++i) std::ofstream(repo / ("New/untracked_" + std::to_string(i) + ".txt")) << i;
}

// Ours and git's in turn, round by round, so that a busy moment of the
// machine falls on both; the medians.
std::pair<double, double> medians(const std::function<void()>& ours, const std::function<void()>& git) {
  ours();  // warms the file system's caches
  git();
  std::vector<double> ours_times, git_times;
  for (int round = 0; round < kRounds; ++round) {
    ours_times.push_back(seconds(ours));
    git_times.push_back(seconds(git));
  }
  return {median(ours_times), median(git_times)};
}

void report(const char* name, double ours, double git, std::size_t count) {
  std::printf("%-34s ours %8.1f ms   git %8.1f ms   ratio %5.2f   (%zu entries)\n", name, ours * 1e3, git * 1e3,
              ours / git, count);
}

}  // namespace

int main() {
  tarnel::bench::isolate_git();
  auto scratch = tarnel::temp::TempDir::create("tarnel-bench-git-");
  if (!scratch) return 1;
  fs::path repo = scratch->path() / "game";
  fs::create_directories(repo);
  std::printf("making a repository of %d files...\n", kFolders * kSubfolders * kFilesEach);
  make_repository(repo);

  Git git(repo, false);
  std::string head = git.sha("HEAD").value();
  std::vector<tarnel::inspect::Inspection> names = {tarnel::inspect::Inspection::file_names()};

  std::size_t files = 0;
  auto [ours_files, git_files] =
      medians([&] { files = tarnel::inspect::Files::of_commit(git, head, names)->files().size(); },
              [&] { bare_git(repo, {"ls-tree", "-r", "-z", "--full-tree", head}); });
  report("file list of a version", ours_files, git_files, files);

  std::size_t entries = 0;
  auto [ours_status, git_status] =
      medians([&] { entries = git.status_entries()->size(); },
              [&] { bare_git(repo, {"status", "--porcelain=v1", "-z", "--untracked-files=all"}); });
  report("status entries", ours_status, git_status, entries);
  return 0;
}
