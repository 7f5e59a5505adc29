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
// the looks after the first read it back, and the row after them walks
// every time.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "git_bench.h"
#include "context/context.h"
#include "process/process.h"
#include "temp/temp.h"
#include "verbs/versions/history.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCommits = 10'000;
constexpr int kTeammates = 5;
constexpr int kRounds = 15;  // medians of a few ms each swing with the load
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
  return stream;
}

void git(const fs::path& repo, std::vector<std::string> args, const std::optional<std::string>& input = {}) {
  tarnel::process::Command command;
  command.program = "git";
  command.args = std::move(args);
  command.in_folder(repo);
  auto captured = tarnel::process::capture_watched(command, input, {}, {});
  if (!captured || captured->exit_code != 0) {
    std::fprintf(stderr, "git %s failed\n", command.args.front().c_str());
    std::exit(1);
  }
}

// `first_look`: the walk of the teammates' works kept by the look before is
// removed first (its removal is timed too), so that every look walks.
void compare_with_git(tarnel::context::Context& context, const fs::path& repo, const char* name,
                      const std::vector<std::string>& revisions, std::size_t expected, bool first_look = false) {
  std::vector<std::string> log{"log", "--first-parent", "--no-abbrev", "--raw", "--no-renames", kLogFormat};
  log.insert(log.end(), revisions.begin(), revisions.end());
  log.insert(log.end(), {"--", kPath});
  auto [ours, bare] = tarnel::bench::medians(
      [&] {
        if (first_look) fs::remove_all(repo / ".git" / "tarnel-walks");
        auto listed = tarnel::verbs::versions::history(context, kPath);
        if (!listed || listed->versions.size() != expected) std::abort();
      },
      [&] { git(repo, log); }, kRounds);
  std::printf("%-34s ours %8.1f ms   git log %8.1f ms   ratio %5.2f   (%zu versions)\n", name, ours * 1e3, bare * 1e3,
              ours / bare, expected);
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
  compare_with_git(*context, repo, "  the same, walking every time", on_main, 60 + kTeammates, true);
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
