// Saving 10,000 changed files end to end: verbs::save (opening the game,
// committing, bringing the latest in, pushing to a local bare remote,
// holding lockable files and looking at teammates' work) next to
// "git add -A && git commit && git push" of the same change, in the same
// run. The save's own lines are timed as they are said, which splits its
// time into committing, backing up, and the locks and teammates after.
// Processor time (this process and the gits it waited for) is printed too:
// on a machine others share it moves far less than the time on the clock.
// One more save, not timed, runs with a logging `git` first on PATH and
// prints each git run it made (start and length, the wrapper's own start
// included), so that the count and where the time goes are in the same run.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/context.h"
#include "game_folder_bench.h"
#include "git_bench.h"
#include "verbs/save.h"

namespace {

namespace fs = std::filesystem;
using tarnel::bench::bare_git;
using tarnel::bench::median;
using tarnel::bench::seconds;
using tarnel::bench::sh;
using Clock = std::chrono::steady_clock;

using tarnel::bench::ManyAssets;
constexpr int kRounds = 3;

// A game on a piece of work that is already backed up to its remote.
void make_game(const fs::path& repo, const fs::path& remote) {
  ManyAssets::write(repo);
  bool made = sh(repo.parent_path(), "git init -q --bare '" + remote.string() + "'") &&
              sh(repo, "git init -q -b main && git add -A && git commit -q -m start && git remote add origin '" +
                           remote.string() + "' && git push -q origin main && git checkout -q -b bench/work && "
                           "git push -q -u origin bench/work && git config user.name Bench && git config user.email bench@example.com");
  if (!made) {
    std::fprintf(stderr, "could not make the game\n");
    std::exit(1);
  }
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "save failed: %s\n", why.c_str());
  std::exit(1);
}

// When each step of a save ended, from the lines it said.
struct Steps {
  double committed = 0, backed_up = 0, total = 0;
};

Steps save_once(const fs::path& repo) {
  Clock::time_point start = Clock::now();
  Steps steps;
  auto since_start = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  tarnel::context::ContextSetup setup;
  setup.folder = repo;
  setup.out = [&](std::string_view line) {
    if (line.starts_with("✓ Saved")) steps.committed = since_start();
    if (line.starts_with("✓ Backed up")) steps.backed_up = since_start();
  };
  auto context = tarnel::context::Context::open(std::move(setup));
  if (!context) fail(context.error().message());
  auto saved = tarnel::verbs::save(*context, {.message = "Bench"});
  if (!saved) fail(saved.error().message());
  if (!saved->committed || !saved->backed_up) fail("the save was not committed and backed up");
  steps.total = since_start();
  return steps;
}

// A `git` in `folder` that appends "start end arguments" (nanoseconds) for
// each run to `log` and hands the run to the real git.
void write_logging_git(const fs::path& folder, const fs::path& log) {
  std::string real = "/usr/bin/git";
  for (const char* candidate : {"/usr/bin/git", "/usr/local/bin/git", "/bin/git"}) {
    if (fs::exists(candidate)) {
      real = candidate;
      break;
    }
  }
  fs::create_directories(folder);
  // The arguments are kept apart by a unit separator, since settings such
  // as "merge.lfs.driver=exit 1" hold spaces.
  // The line is written at once: runs side by side end at the same time.
  std::ofstream(folder / "git") << "#!/bin/sh\nstart=$(date +%s%N)\n" << real << " \"$@\"\ncode=$?\n"
                                << "line=$(printf '%s %s ' \"$start\" \"$(date +%s%N)\"; for arg in \"$@\"; do "
                                << "printf '%s\\037' \"$arg\"; done)\nprintf '%s\\n' \"$line\" >> '"
                                << log.string() << "'\nexit $code\n";
  fs::permissions(folder / "git", fs::perms::owner_all);
}

// The arguments (kept apart by unit separators) without git's "-c
// key=value" settings before the command.
std::string command_of(std::string_view args) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < args.size();) {
    std::size_t end = std::min(args.find('\037', at), args.size());
    words.push_back(args.substr(at, end - at));
    at = end + 1;
  }
  std::size_t first = 0;
  while (first + 1 < words.size() && words[first] == "-c") first += 2;
  std::string command;
  for (std::size_t i = first; i < words.size(); ++i) command += (command.empty() ? "" : " ") + std::string(words[i]);
  return command.substr(0, 90);
}

// Saves once with every git run logged, and prints the runs.
void print_git_runs(const fs::path& repo, const fs::path& scratch, int round) {
  fs::path bin = scratch / "logging-git", log = scratch / "git-runs.log";
  write_logging_git(bin, log);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  ManyAssets::change(repo, round);
  save_once(repo);
  setenv("PATH", path.c_str(), 1);
  std::ifstream in(log);
  std::string line;
  std::vector<std::pair<long long, std::string>> runs;
  long long first = 0;
  std::printf("  git runs of one save (start, length in ms; each with the logging wrapper's few ms):\n");
  int count = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long long start = 0, end = 0;
    fields >> start >> end;
    std::string rest;
    fields.get();  // the space before the arguments
    std::getline(fields, rest);
    if (count++ == 0) first = start;
    std::printf("    %7.1f %6.1f  %s\n", (start - first) / 1e6, (end - start) / 1e6, command_of(rest).c_str());
  }
  std::printf("  %d git runs\n", count);
}

}  // namespace

int main() {
  auto scratch = tarnel::bench::scratch_game("tarnel-bench-save-");
  const fs::path& repo = scratch.game;
  std::printf("making a game of %d files with a local bare remote...\n", ManyAssets::kFiles);
  make_game(repo, scratch.dir.path() / "remote.git");

  std::vector<double> ours_times, git_times, commit_times, push_times, after_times, ours_cpu, git_cpu;
  auto processor = [] {
    return tarnel::bench::processor_seconds(RUSAGE_SELF) + tarnel::bench::processor_seconds(RUSAGE_CHILDREN);
  };
  int round = 0;
  for (int i = 0; i <= kRounds; ++i) {  // the first round warms the caches and is not counted
    ManyAssets::change(repo, ++round);
    double cpu_start = processor();
    Steps steps = save_once(repo);
    double ours_processor = processor() - cpu_start;
    ManyAssets::change(repo, ++round);
    cpu_start = processor();
    double git = seconds([&] {
      bare_git(repo, {"add", "-A"});
      bare_git(repo, {"commit", "-q", "-m", "Bench"});
      bare_git(repo, {"push", "-q", "origin", "bench/work"});
    });
    double git_processor = processor() - cpu_start;
    if (i == 0) continue;
    ours_cpu.push_back(ours_processor);
    git_cpu.push_back(git_processor);
    ours_times.push_back(steps.total);
    commit_times.push_back(steps.committed);
    push_times.push_back(steps.backed_up - steps.committed);
    after_times.push_back(steps.total - steps.backed_up);
    git_times.push_back(git);
  }
  double ours = median(ours_times);
  double git = median(git_times);
  std::printf("%-34s ours %8.1f ms   git %8.1f ms   ratio %5.2f   (%d files)\n", "save of changed files",
              ours * 1e3, git * 1e3, ours / git, ManyAssets::kFiles);
  std::printf("  open and commit %8.1f ms   bring in and push %8.1f ms   locks and teammates %8.1f ms\n",
              median(commit_times) * 1e3, median(push_times) * 1e3, median(after_times) * 1e3);
  std::printf("  processor: ours %8.1f ms   git %8.1f ms   ratio %5.2f\n", median(ours_cpu) * 1e3,
              median(git_cpu) * 1e3, median(ours_cpu) / median(git_cpu));
  print_git_runs(repo, scratch.dir.path(), ++round);
  return 0;
}
