// The first save of a piece of work that adds a game of many files of
// which nearly half are binary, so that the save holds each of those for
// the work: `tarnel save` run as a new process, as a person runs it, next to
// "git add -A && git commit && git push" of the same files into a game just
// like it, in the same run. The share of binaries is that of a game of
// 20,000 files with 9,165 binaries; the size is scaled down to 4,000 files
// (1,833 binaries) so that a round takes seconds, not minutes, and can be
// set with TARNEL_BENCH_FILES. With TARNEL_BENCH_OTHER naming another
// tarnel program (an older build, say), that one is timed as well, round
// by round between the other two, so that a busy moment falls on all three.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "game_folder_bench.h"
#include "git_bench.h"

namespace {

namespace fs = std::filesystem;
using tarnel::bench::median;
using tarnel::bench::seconds;
using tarnel::bench::sh;

constexpr int kRounds = 3;
constexpr double kBinaryShare = 9165.0 / 20000.0;

int files_wanted() {
  const char* text = std::getenv("TARNEL_BENCH_FILES");
  int files = text ? std::atoi(text) : 0;
  return files > 0 ? files : 4000;
}

// A game on a piece of work already on its remote, with `files` new files
// in its folder: binaries (a NUL byte early on) first, text after.
fs::path make_game(const fs::path& root, int files) {
  fs::path remote = root / "remote.git", game = root / "game";
  fs::create_directories(game);
  bool made =
      sh(root, "git init -q --bare -b main remote.git") &&
      sh(game,
         "git init -q -b main && git config gc.auto 0 && echo game > readme.txt && git add -A && "
         "git config user.name Bench && git config user.email bench@example.com && "
         "git commit -q -m start && git remote add origin '" +
             remote.string() +
             "' && git push -q origin main && git checkout -q -b bench/work && "
             "git push -q -u origin bench/work");
  if (!made) {
    std::fprintf(stderr, "could not make the game\n");
    std::exit(1);
  }
  int binaries = static_cast<int>(files * kBinaryShare + 0.5);
  for (int i = 0; i < files; ++i) {
    fs::path folder = game / "Assets" / ("Area" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    bool binary = i < binaries;
    std::ofstream out(folder / ((binary ? "texture_" : "notes_") + std::to_string(i) +
                                (binary ? ".bin" : ".txt")),
                      std::ios::binary);
    if (binary) {
      out << std::string("\x89TEX\0\0\0\x01", 8) << "texture " << i << std::string(64, '\0');
    } else {
      out << "notes for asset " << i << "\n";
    }
  }
  return game;
}

void must(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s failed\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path ours = fs::absolute(fs::path(argv[0])).parent_path().parent_path() / "cli" / "tarnel";
  if (argc > 1) ours = argv[1];
  const char* other_text = std::getenv("TARNEL_BENCH_OTHER");
  std::optional<fs::path> other;
  if (other_text && *other_text) other = fs::path(other_text);
  int files = files_wanted();
  auto scratch = tarnel::bench::scratch_game("tarnel-bench-binary-save-");

  int round = 0;
  auto fresh_game = [&] {
    fs::path root = scratch.dir.path() / ("round" + std::to_string(++round));
    fs::create_directories(root);
    return make_game(root, files);
  };
  auto tarnel_save = [&](const fs::path& program) {
    fs::path game = fresh_game();
    std::string line = tarnel::bench::quoted(program);
    line += " save --message Bench";
    return seconds([&] { must(sh(game, line), "tarnel save"); });
  };
  auto git_save = [&] {
    fs::path game = fresh_game();
    return seconds(
        [&] { must(sh(game, "git add -A && git commit -q -m Bench && git push -q"), "git"); });
  };

  std::vector<double> ours_times, other_times, git_times;
  for (int i = 0; i <= kRounds; ++i) {  // the first round warms the caches and is not counted
    double o = tarnel_save(ours);
    double t = other ? tarnel_save(*other) : 0;
    double g = git_save();
    if (i == 0) continue;
    ours_times.push_back(o);
    other_times.push_back(t);
    git_times.push_back(g);
  }
  int binaries = static_cast<int>(files * kBinaryShare + 0.5);
  double o = median(ours_times), g = median(git_times);
  std::printf(
      "%-34s ours %8.1f ms   git %8.1f ms   ratio %5.2f   (%d files, %d binary; tarnel save as a "
      "process)\n",
      "first save holding the binaries", o * 1e3, g * 1e3, o / g, files, binaries);
  if (other) {
    double t = median(other_times);
    std::printf("%-34s      %8.1f ms   git %8.1f ms   ratio %5.2f   (%s)\n", "  the other tarnel",
                t * 1e3, g * 1e3, t / g, other->c_str());
  }
  return 0;
}
