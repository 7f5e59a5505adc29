// The history of one file with 10,000 commits: verbs::versions::history
// next to the "git log" it runs, in the same run. On main the log stops at
// the 60 newest versions; on a piece of work every save since main is
// listed, so the log walks and the reader reads all 10,000. The ratio is
// what the history's other questions (status, teammates' branches, the
// folder's version) and the reading of the log cost over git's own walk.
// They are asked side by side, so on main the time is mostly the longest of
// them and the starts of its gits on a busy machine. The walk of the
// teammates' works, which has to go back along main to where the oldest of
// them left it, is kept for the next look while no ref it depends on moves:
// the looks after the first read it back, and so are main's log while main
// stays, and the remote's refs and what names name while no ref file they
// are read from changes; such a look starts only the folder's status. The first look after a teammate's
// push walks beside the other questions; the first look at a file whose
// walk was never kept walks once it knows a teammate's file differs.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git_bench.h"
#include "context/context.h"
#include "process/process.h"
#include "temp/temp.h"
#include "text/text.h"
#include "verbs/versions/history.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCommits = 10'000;
constexpr int kTeammates = 5;
constexpr int kRounds = 15;  // medians of a few ms each swing with the load
constexpr int kPushes = 2 * (kRounds + 1);
constexpr const char* kPath = "levels/cave.txt";
constexpr const char* kLogFormat =
    "--format=%x01%H%x09%P%x09%an%x09%ct%x09%(trailers:key=Tarnel-Agent,valueonly,separator=%x2C)%x09%s";

void append_commit(std::string& stream, const std::string& ref, int mark, int parent, const std::string& content) {
  stream += "commit " + ref + "\nmark :" + std::to_string(mark) + "\n";
  stream += "author Bench <bench@example.com> " + std::to_string(1'600'000'000 + mark) + " +0000\n";
  stream += "committer Bench <bench@example.com> " + std::to_string(1'600'000'000 + mark) + " +0000\n";
  std::string message = "Change " + std::to_string(mark) + "\n";
  stream += "data " + std::to_string(message.size()) + "\n" + message;
  if (parent > 0) stream += "from :" + std::to_string(parent) + "\n";
  stream += "M 100644 inline " + std::string(kPath) + "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
}

// main and its remote copy hold 10,000 commits of the file; "work" adds
// 10,000 more; a few teammates' branches each change it once.
std::string fast_import_stream() {
  std::string stream;
  for (int i = 1; i <= kCommits; ++i) append_commit(stream, "refs/heads/main", i, i - 1, "line " + std::to_string(i) + "\n");
  stream += "reset refs/remotes/origin/main\nfrom :" + std::to_string(kCommits) + "\n\n";
  for (int i = 1; i <= kCommits; ++i) {
    append_commit(stream, "refs/heads/work", kCommits + i, i == 1 ? kCommits : kCommits + i - 1,
                  "work " + std::to_string(i) + "\n");
  }
  for (int t = 1; t <= kTeammates; ++t) {
    append_commit(stream, "refs/remotes/origin/teammate-" + std::to_string(t), 2 * kCommits + t, kCommits - 100 * t,
                  "teammate " + std::to_string(t) + "\n");
  }
  // The first teammate's later pushes, one a round, kept out of the remote's
  // refs until they are pushed.
  for (int p = 1; p <= kPushes; ++p) {
    append_commit(stream, "refs/pushes/teammate-1", 3 * kCommits + p, p == 1 ? 2 * kCommits + 1 : 3 * kCommits + p - 1,
                  "teammate 1, push " + std::to_string(p) + "\n");
  }
  return stream;
}

void git(const fs::path& repo, std::vector<std::string> args, const std::optional<std::string>& input = {}) {
  tarnel::process::Command command;
  command.program = "git";
  command.args = std::move(args);
  command.in_folder(repo);
  auto captured = tarnel::process::capture_watched(command, input, {}, {});
  if (!captured || captured->exit_code != 0) {
    std::fprintf(stderr, "git %s failed: %s\n", command.args.front().c_str(), captured ? captured->stderr_bytes.c_str() : "");
    std::exit(1);
  }
}

std::string git_out(const fs::path& repo, std::vector<std::string> args) {
  tarnel::process::Command command;
  command.program = "git";
  command.args = std::move(args);
  command.in_folder(repo);
  auto captured = tarnel::process::capture_watched(command, std::nullopt, {}, {});
  if (!captured || captured->exit_code != 0) std::exit(1);
  return captured->stdout_bytes;
}

double processor_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor time of one side, ours (this process's threads) and its gits'.
struct Processor {
  double own = 0;
  double gits = 0;
};

struct Timed {
  double ours = 0;
  double other = 0;
  Processor ours_processor;   // a look's, on average
  Processor other_processor;  // the reference's
};

// As bench::medians, with `before` run untimed ahead of each of ours, and
// the processor time each side takes.
Timed medians_after(const std::function<void()>& before, const std::function<void()>& ours,
                    const std::function<void()>& other, int rounds) {
  before();
  ours();
  other();
  std::vector<double> ours_times, other_times;
  Timed timed;
  auto measure = [](const std::function<void()>& work, std::vector<double>& times, Processor& processor) {
    const double own = processor_seconds(RUSAGE_SELF), gits = processor_seconds(RUSAGE_CHILDREN);
    times.push_back(tarnel::bench::seconds(work));
    processor.own += processor_seconds(RUSAGE_SELF) - own;
    processor.gits += processor_seconds(RUSAGE_CHILDREN) - gits;
  };
  for (int round = 0; round < rounds; ++round) {
    before();
    measure(ours, ours_times, timed.ours_processor);
    measure(other, other_times, timed.other_processor);
  }
  for (Processor* processor : {&timed.ours_processor, &timed.other_processor}) {
    processor->own /= rounds;
    processor->gits /= rounds;
  }
  timed.ours = tarnel::bench::median(ours_times);
  timed.other = tarnel::bench::median(other_times);
  return timed;
}

void compare_with_git(tarnel::context::Context& context, const fs::path& repo, const char* name,
                      const std::vector<std::string>& revisions, std::size_t expected,
                      const std::function<void()>& before = [] {}) {
  std::vector<std::string> log{"log", "--first-parent", "--no-abbrev", "--raw", "--no-renames", kLogFormat};
  log.insert(log.end(), revisions.begin(), revisions.end());
  log.insert(log.end(), {"--", kPath});
  Timed timed = medians_after(
      before,
      [&] {
        auto listed = tarnel::verbs::versions::history(context, kPath);
        if (!listed || listed->versions.size() != expected) std::abort();
      },
      [&] { git(repo, log); }, kRounds);
  std::printf("%-38s ours %8.1f ms   git log %8.1f ms   ratio %5.2f   (%zu versions)\n", name, timed.ours * 1e3,
              timed.other * 1e3, timed.ours / timed.other, expected);
  std::printf("%-38s processor: ours %.1f + its gits %.1f ms, git log %.1f ms\n", "",
              timed.ours_processor.own * 1e3, timed.ours_processor.gits * 1e3,
              (timed.other_processor.own + timed.other_processor.gits) * 1e3);
}

// `tarnel history` as a person runs it, a new process opening the game
// each time, beside `git log -- path` as its own new process. The
// opening's questions (git's version, where the game is, every setting,
// which branch is main) are read from what an earlier opening kept while
// nothing they are read from moved, so the one git such a look waits for
// is the folder's status, begun first.
void compare_as_a_command(const fs::path& repo) {
  const std::string path = TARNEL_CLI_PROGRAM;
  if (path.empty() || !fs::exists(path)) {
    std::printf("%-38s not timed: no tarnel program\n", "tarnel history as a new process");
    return;
  }
  tarnel::process::Command history;
  history.program = path;
  history.args = {"history", kPath};
  history.in_folder(repo);
  const auto [ours, other] = tarnel::bench::medians(
      [&] {
        auto captured = tarnel::process::capture_watched(history, std::nullopt, {}, {});
        if (!captured || captured->exit_code != 0) std::abort();
      },
      [&] { git(repo, {"log", "--first-parent", "-n", "60", kLogFormat, "refs/remotes/origin/main", "--", kPath}); },
      kRounds);
  std::printf("%-38s ours %8.1f ms   git log %8.1f ms   ratio %5.2f   (a new process each)\n",
              "tarnel history as a new process", ours * 1e3, other * 1e3, ours / other);
}

}  // namespace

int main() {
  auto scratch = tarnel::temp::TempDir::create("tarnel-bench-history-");
  if (!scratch) return 1;
  const fs::path home = scratch->path() / "home";
  setenv("HOME", home.c_str(), 1);
  setenv("TARNEL_HOME", (home / ".tarnel").c_str(), 1);
  tarnel::bench::isolate_git();
  fs::path repo = scratch->path() / "game";
  fs::create_directories(repo);
  std::printf("making a repository with %d commits of one file...\n", 2 * kCommits);
  git(repo, {"init", "-q", "-b", "main"});
  git(repo, {"fast-import", "--quiet"}, fast_import_stream());
  git(repo, {"remote", "add", "origin", (scratch->path() / "remote.git").string()});
  git(repo, {"config", "user.name", "Bench"});
  git(repo, {"reset", "-q", "--hard", "main"});

  tarnel::context::ContextSetup setup;
  setup.folder = repo;
  setup.out = [](std::string_view) {};
  auto context = tarnel::context::Context::open(std::move(setup));
  if (!context) return 1;

  const std::vector<std::string> on_main{"-n", "60", "refs/remotes/origin/main"};
  compare_with_git(*context, repo, "history on main, 5 teammates", on_main, 60 + kTeammates);
  compare_as_a_command(repo);
  std::vector<std::string> pushes;
  const std::string listed =
      git_out(repo, {"rev-list", "--reverse", "refs/remotes/origin/teammate-1..refs/pushes/teammate-1"});
  for (std::string_view id : tarnel::text::split(listed, '\n')) {
    if (!id.empty()) pushes.emplace_back(id);
  }
  std::size_t pushed = 0;
  compare_with_git(*context, repo, "  first look after a teammate's push", on_main, 60 + kTeammates, [&] {
    git(repo, {"update-ref", "refs/remotes/origin/teammate-1", pushes.at(pushed++)});
  });
  compare_with_git(*context, repo, "  first look, nothing kept", on_main, 60 + kTeammates, [&] {
    git(repo, {"update-ref", "refs/remotes/origin/teammate-1", pushes.at(pushed++)});
    fs::remove_all(repo / ".git" / "tarnel-walks");
  });
  git(repo, {"checkout", "-q", "work"});
  compare_with_git(*context, repo, "history on a piece of work", {"refs/remotes/origin/main..HEAD"},
                   kCommits + 60 + kTeammates);
  // Each teammate's branch that changes the file costs a few git runs of
  // its own; without them the history is the log and a few quick questions.
  git(repo, {"checkout", "-q", "main"});
  for (int t = 1; t <= kTeammates; ++t) {
    git(repo, {"update-ref", "-d", "refs/remotes/origin/teammate-" + std::to_string(t)});
  }
  compare_with_git(*context, repo, "history on main, no teammates", on_main, 60);
  return 0;
}
