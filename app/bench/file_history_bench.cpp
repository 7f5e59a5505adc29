// The file history dialog on a file with 10,000 commits: how long from
// opening it until its first rows are drawn (the core reads the history,
// the view lays out the rows and the panes), next to `git log -- path` in
// the same run, which only lists the commits. The counters give both and
// ours over git's.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/ui/screen.h"
#include "app/views/files/file_view.h"
#include "process/process.h"
#include "support/fake_host.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel::app;
using Clock = std::chrono::steady_clock;

constexpr int kCommits = 10'000;

bool run(const fs::path& folder, std::vector<std::string> args, std::string input = {}) {
  tarnel::process::Command command;
  command.program = "git";
  command.args = std::move(args);
  command.folder = folder;
  auto ran = tarnel::process::capture_watched(command, input.empty() ? std::nullopt : std::optional<std::string_view>(input),
                                             {.total = std::chrono::minutes(5), .quiet = std::nullopt}, {});
  return ran && ran->exit_code == 0;
}

// A game kept in git whose notes.txt changes in each of 10,000 commits on
// main, beside another file changed in every other one; written in one go
// with fast-import, each commit on the branch's last (fast-import takes no
// revision expression after "from"). Exits when it cannot be made, since
// an empty game measures nothing.
const fs::path& game() {
  static const fs::path folder = [] {
    char pattern[] = "/tmp/tarnel-history-bench-XXXXXX";
    const fs::path made = ::mkdtemp(pattern);
    ::setenv("HOME", made.c_str(), 1);
    ::setenv("TARNEL_HOME", (made / ".tarnel").c_str(), 1);
    const fs::path repo = made / "game";
    fs::create_directories(repo);
    run(repo, {"init", "-q", "-b", "main"});
    run(repo, {"config", "user.name", "Ada"});
    run(repo, {"config", "user.email", "ada@example.com"});
    std::string stream;
    for (int i = 1; i <= kCommits; ++i) {
      const std::string notes = "first\nline " + std::to_string(i) + "\nlast\n";
      stream += "commit refs/heads/main\ncommitter Ada <ada@example.com> " + std::to_string(1'600'000'000 + i * 60) +
                " +0000\ndata <<END\nVersion " + std::to_string(i) + "\nEND\n";
      stream += "M 100644 inline notes.txt\ndata " + std::to_string(notes.size()) + "\n" + notes + "\n";
      if (i % 2 == 0) {
        const std::string other = "other " + std::to_string(i) + "\n";
        stream += "M 100644 inline other.txt\ndata " + std::to_string(other.size()) + "\n" + other + "\n";
      }
    }
    if (!run(repo, {"fast-import", "--quiet"}, stream) || !run(repo, {"checkout", "-q", "-f", "main"})) {
      std::fprintf(stderr, "could not make the game\n");
      std::exit(1);
    }
    return repo;
  }();
  return folder;
}

// The dialog opened, its history read, and its first frame drawn.
std::size_t first_rows() {
  views_testing::FakeHost host;
  host.open_folder = game();
  host.last_look = tarnel::verbs::Status{};
  auto view = views::files::FileView::make(host, views::files::no_previews(), game(), "notes.txt", "");
  host.jobs.run_job();
  ui::Screen screen;
  auto patches = screen.show(view->render());
  return patches ? patches->size() : 0;
}

void FirstHistoryRows(benchmark::State& state) {
  game();
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    benchmark::DoNotOptimize(first_rows());
    const auto between = Clock::now();
    benchmark::DoNotOptimize(run(game(), {"log", "--", "notes.txt"}));
    const auto ended = Clock::now();
    ours += std::chrono::duration<double, std::milli>(between - started).count();
    reference += std::chrono::duration<double, std::milli>(ended - between).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n;
  state.counters["git_log_ms"] = reference / n;
  state.counters["ours_over_git_log"] = ours / reference;
  std::printf("first history rows of a file with %d commits: ours %.1f ms, git log -- path %.1f ms, ratio %.2f\n",
              kCommits, ours / n, reference / n, ours / reference);
}
BENCHMARK(FirstHistoryRows)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
