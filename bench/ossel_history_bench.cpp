// `tarnel history` of one file of a hosted game as a person meets it (a new
// process, over HTTPS to a loopback server) next to `git log --first-parent
// -- <file>` in a repository of the same shape, in the same run. Main holds TARNEL_BENCH_COMMITS
// ships (500) over 100 files, every tenth changing the file, so the history lists its 60 newest
// versions from some 600 of main's commits. Warm: the commit records and tree blocks are on this
// computer. Cold: the commit cache is emptied before each round, so every record comes from the
// server again (the tree blocks stay). The ratio is ours / git's.
//
// TARNEL_BENCH_ROUNDS sets the rounds (5), of which the medians count;
// TARNEL_BENCH_PLAIN sends over plain HTTP; TARNEL_BENCH_TARNEL names the
// tarnel program to time, and TARNEL_BENCH_OTHER an older build timed in
// the same rounds.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_env.h"
#include "game_folder_bench.h"
#include "git_bench.h"
#include "hosted_work_bench.h"
#include "verbs/versions/history.h"

#ifndef TARNEL_CLI_PROGRAM
#define TARNEL_CLI_PROGRAM ""
#endif

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;
using hosted::must;

constexpr const char* kPath = "levels/cave.txt";
constexpr std::size_t kOtherFiles = 100;

std::string changed_path(std::size_t ship) {
  return ship % 10 == 0 ? kPath : "assets/" + std::to_string(ship % kOtherFiles) + ".txt";
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

std::vector<std::string> first_files(const fs::path& folder) {
  std::vector<std::string> paths{kPath};
  for (std::size_t i = 0; i < kOtherFiles; ++i)
    paths.push_back("assets/" + std::to_string(i) + ".txt");
  for (const std::string& path : paths) write_text(folder / path, path + " begins\n");
  return paths;
}

std::size_t history_rows(const fs::path& folder) {
  context::Context context = hosted::open_context(folder);
  return must(verbs::versions::history(context, kPath), "reading the history").versions.size();
}

// The program's name from the environment variable, or `fallback`.
std::string program_named(const char* variable, const char* fallback) {
  const char* chosen = std::getenv(variable);
  return chosen && *chosen ? chosen : fallback;
}

// The wall time of `tarnel history` by `program` in `folder`.
double history_by(const std::string& program, const fs::path& folder) {
  const auto start = hosted::Clock::now();
  if (!shell("cd " + quoted(folder) + " && " + quoted(fs::path(program)) + " history " + kPath +
             " >/dev/null"))
    hosted::fail(TarnelError(program + " history failed"), "timing the history");
  return hosted::seconds_since(start);
}

struct Times {
  std::vector<double> warm, cold;
};

// One warm and one cold history by `program` into `times`; the cold one
// after the commit cache is emptied.
void time_history(const std::string& program, const fs::path& folder, const fs::path& commits,
                  Times& times) {
  times.warm.push_back(history_by(program, folder));
  fs::remove_all(commits);
  times.cold.push_back(history_by(program, folder));
}

void print_row(const char* what, const std::vector<double>& ours, const std::vector<double>& git) {
  std::printf("  %-12s ours %8.1f ms   git log --first-parent %8.1f ms   ratio %6.2f\n", what,
              hosted::median(ours) * 1e3, hosted::median(git) * 1e3,
              hosted::median(ours) / hosted::median(git));
}

}  // namespace

int main() {
  const std::string ours = program_named("TARNEL_BENCH_TARNEL", TARNEL_CLI_PROGRAM);
  const std::string other = program_named("TARNEL_BENCH_OTHER", "");
  if (ours.empty() || !fs::exists(ours)) {
    std::fprintf(stderr, "no tarnel program; set TARNEL_BENCH_TARNEL\n");
    return 1;
  }
  const fs::path scratch = hosted::bench_folder("tarnel-ossel-history-bench");
  setenv("TARNEL_NAME", "Bench", 1);
  isolate_git();
  const std::size_t ships = env_number("TARNEL_BENCH_COMMITS", 500);
  auto team = hosted::started_team(scratch / "team", false);
  const fs::path repo = scratch / "git";

  cas::Hash32 main = hosted::begin_on_a(*team, first_files(team->a.folder));
  first_files(repo);
  if (!shell("cd " + quoted(repo) + " && git init -q && git add -A && git commit -qm Begin"))
    hosted::fail(TarnelError("git failed"), "making the repository");
  for (std::size_t ship = 1; ship <= ships; ++ship) {
    const std::string path = changed_path(ship);
    const std::string text = path + " after ship " + std::to_string(ship) + "\n";
    write_text(team->a.folder / path, text);
    write_text(repo / path, text);
    main = hosted::ship_on_a(*team, main, ship + 1, {path});
    if (!shell("cd " + quoted(repo) + " && git commit -qam Ship"))
      hosted::fail(TarnelError("git failed"), "committing");
  }
  hosted::join_b(*team, main);
  const fs::path folder = team->b.folder;
  const fs::path commits = team->b.home / "cas" / "commits";
  const std::size_t rows = history_rows(folder);

  Times our_times, other_times;
  std::vector<double> git;
  for (int round = 0; round < bench_rounds(5); ++round) {
    auto start = hosted::Clock::now();
    if (!shell("cd " + quoted(repo) + " && git log --first-parent --format=%H -- " + kPath +
               " >/dev/null"))
      hosted::fail(TarnelError("git failed"), "git log");
    git.push_back(hosted::seconds_since(start));
    time_history(ours, folder, commits, our_times);
    if (!other.empty()) time_history(other, folder, commits, other_times);
  }
  double load[3] = {0, 0, 0};
  (void)getloadavg(load, 3);
  std::printf(
      "tarnel history of one file, a new process: %zu versions listed, main of %zu ships, over %s; "
      "medians of %d rounds, load %.2f %.2f %.2f\n",
      rows, ships, hosted::over_tls() ? "HTTPS" : "HTTP", bench_rounds(5), load[0], load[1],
      load[2]);
  print_row("warm", our_times.warm, git);
  print_row("cold", our_times.cold, git);
  if (!other.empty()) {
    print_row("other warm", other_times.warm, git);
    print_row("other cold", other_times.cold, git);
  }
  std::fflush(stdout);
  team.reset();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
