// The main window on a large game folder in git:
// - the watcher's first pass (listing the kept folders and watching them)
//   in a window opened anew, each time after a run of the listing of kept
//   files it asks git for (tracked, and untracked but not ignored) alone:
//   the medians of both, and the watch count;
// - an edit's way to its claim (the watcher's event, the batch, the check
//   of which files hold unsaved changes, the claim queued), next to
//   `git status` alone on the same tree; the window's one-second wait for
//   a burst to end is left out of the time and told beside it;
// - the window's memory (PSS) over an hour of quiet looks, each 45 s on
//   the window's own clock, real looks through the core, each frame drawn
//   and patched.
//
// TARNEL_BENCH_FILES: files in the tree (100,000); TARNEL_BENCH_DIR: where
// the tree is kept between runs (else a temporary folder, removed after);
// TARNEL_BENCH_PASSES: first passes timed (7); TARNEL_BENCH_ROUNDS: edits
// timed (7); TARNEL_BENCH_LOOKS: looks (80, an hour).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/ui/screen.h"
#include "app/window/companion.h"
#include "app/work/work.h"
#include "bench/bench_env.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::app;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool sh(const std::string& line) { return std::system(line.c_str()) == 0; }

double timed_sh(const std::string& line) {
  const auto start = Steady::now();
  if (!sh(line)) std::fprintf(stderr, "failed: %s\n", line.c_str());
  return ms_since(start);
}

// 100 files to a folder, 100 folders to a level: "levels/3/41/part-7.txt".
std::string file_name(std::size_t i) {
  return "levels/" + std::to_string(i / 10000) + "/" + std::to_string(i / 100 % 100) + "/part-" +
         std::to_string(i % 100) + ".txt";
}

// The game: made once under TARNEL_BENCH_DIR (a marker in .git tells it is
// complete), else in a temporary folder.
class Tree {
 public:
  explicit Tree(std::size_t files) : files_(files) {
    if (const char* kept = std::getenv("TARNEL_BENCH_DIR"); kept && *kept) {
      base_ = fs::path(kept) / ("window-folder-" + std::to_string(files));
    } else {
      std::string pattern = (fs::temp_directory_path() / "tarnel-window-folder-XXXXXX").string();
      if (!mkdtemp(pattern.data())) std::abort();
      base_ = pattern;
      temporary_ = true;
    }
    const fs::path marker = game() / ".git" / "tarnel-bench-ready";
    if (!fs::exists(marker)) make(marker);
    // Edits of an earlier run are put back.
    sh("git -C " + quoted(game()) + " checkout -q -- .");
  }
  ~Tree() {
    sh("git -C " + quoted(game()) + " checkout -q -- .");
    if (temporary_) fs::remove_all(base_);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  fs::path game() const { return base_ / "game"; }
  fs::path games_file() const { return base_ / "games"; }
  std::size_t files() const { return files_; }

 private:
  void make(const fs::path& marker) {
    const auto start = Steady::now();
    fs::remove_all(game());
    for (std::size_t i = 0; i < files_; ++i) {
      const fs::path path = game() / file_name(i);
      if (i % 100 == 0) fs::create_directories(path.parent_path());
      std::ofstream(path) << "part " << i << "\n";
    }
    const std::string git = "git -C " + quoted(game()) + " -c user.name=Bench -c user.email=bench@example.com ";
    if (!sh(git + "init -q -b main") || !sh(git + "add -A") || !sh(git + "commit -q -m Start")) {
      std::fprintf(stderr, "could not make the git repository in %s\n", game().c_str());
      std::exit(1);
    }
    std::ofstream(marker) << files_ << "\n";
    std::printf("made %zu files in git in %.1f s\n", files_, ms_since(start) / 1000);
  }

  std::size_t files_;
  fs::path base_;
  bool temporary_ = false;
};

// Proportional set size of this process, in KiB.
long pss_kib() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.starts_with("Pss:")) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return -1;
}

// The quiet second the window waits for a burst to end passes at once.
void take_batch(window::Companion& window, ui::ManualClock& clock, ui::ManualExecutor& executor) {
  clock.advance(window.watch_wait());
  executor.settle();
}

// The window with a manual executor and clock; the look is left out (it is
// not what is timed), and a claim only records when the window asked for it.
class Opened {
 public:
  explicit Opened(const Tree& tree) {
    window::Services services{.executor = executor, .clock = clock};
    services.run = [this](const fs::path&, const work::Action& action, const work::Follow&) {
      work::Outcome outcome;
      if (const auto* claiming = std::get_if<work::Claiming>(&action)) {
        claimed_at = Steady::now();
        claimed = claiming->paths;
        return outcome;
      }
      outcome.look = verbs::Status{};
      return outcome;
    };
    services.on_ossel = [](const fs::path&) { return false; };
    window.emplace(tree.game(), games::Games::kept_in(tree.games_file()),
                   window::Companion::Hooks{}, std::move(services));
    executor.settle();
  }

  ui::ManualExecutor executor;
  ui::ManualClock clock;
  std::optional<Steady::time_point> claimed_at;
  std::vector<std::string> claimed;
  std::optional<window::Companion> window;
};

void first_pass_and_edits(const Tree& tree, int passes, int rounds) {
  const std::string ls_files = "git -C " + quoted(tree.game()) + " ls-files -z --cached --others --exclude-standard >/dev/null";
  // Once to bring the tree into the page cache, as it is for the window.
  timed_sh(ls_files);
  std::vector<double> pass_ms, ls_files_ms;
  std::unique_ptr<Opened> opened;
  for (int pass = 0; pass < passes; ++pass) {
    ls_files_ms.push_back(timed_sh(ls_files));
    // The window before is closed first: its watches are not this one's.
    opened.reset();
    const auto start = Steady::now();
    opened = std::make_unique<Opened>(tree);
    pass_ms.push_back(ms_since(start));
  }
  window::Companion& window = *opened->window;
  ui::ManualExecutor& executor = opened->executor;
  ui::ManualClock& clock = opened->clock;
  std::optional<Steady::time_point>& claimed_at = opened->claimed_at;
  std::vector<std::string>& claimed = opened->claimed;
  const double first_pass = median(pass_ms), listing = median(ls_files_ms);
  std::printf(
      "first inotify pass (a window opened anew): %.1f ms (median of %zu), %zu watches for %zu "
      "files; its git "
      "ls-files alone %.1f ms (median, interleaved); ratio %.2f\n",
      first_pass, pass_ms.size(), window.watches(), tree.files(), listing, first_pass / listing);
  if (window.watches() == 0) {
    std::fprintf(stderr, "the window could not watch the game (inotify limits?)\n");
    return;
  }

  std::vector<double> to_claim, status;
  for (int round = 0; round < rounds; ++round) {
    const std::string name = file_name(static_cast<std::size_t>(round) * 7919 % tree.files());
    // Late events of the last edit (a busy machine may read one edit's
    // events in two goes) are taken in first, so as not to time them.
    executor.run_posted();
    if (!window.waiting_paths().empty()) take_batch(window, clock, executor);
    claimed_at.reset();
    claimed.clear();
    const fs::path path = tree.game() / name;
    const auto edited = Steady::now();
    std::ofstream(path, std::ios::app) << "edit " << round << "\n";
    auto seen = [&] { return std::ranges::find(window.waiting_paths(), path) != window.waiting_paths().end(); };
    while (!seen() && ms_since(edited) < 30'000) {
      if (executor.run_posted() == 0) std::this_thread::sleep_for(50us);
    }
    take_batch(window, clock, executor);
    if (!claimed_at || std::ranges::find(claimed, name) == claimed.end()) {
      std::fprintf(stderr, "round %d: %s was not claimed\n", round, name.c_str());
      continue;
    }
    to_claim.push_back(std::chrono::duration<double, std::milli>(*claimed_at - edited).count());
    status.push_back(timed_sh("git -C " + quoted(tree.game()) + " status --porcelain >/dev/null"));
  }
  const double ours = median(to_claim), theirs = median(status);
  std::printf("edit to claim: %.1f ms (median of %zu; the window's %lld ms wait for a burst to end comes on top);"
              " git status alone %.1f ms; ratio %.2f\n",
              ours, to_claim.size(), static_cast<long long>(window.watch_wait().count()), theirs, ours / theirs);
}

void looks_for_an_hour(const Tree& tree, int looks) {
  ui::ManualExecutor executor;
  ui::ManualClock clock;
  window::Services services{.executor = executor, .clock = clock};
  services.on_ossel = [](const fs::path&) { return false; };
  window::Companion window(tree.game(), games::Games::kept_in(tree.games_file()), {}, std::move(services));
  ui::Screen screen;
  executor.settle();
  screen.show(window.render());
  const int warm = std::min(10, looks);
  long warmed = 0, most = 0;
  const auto started = Steady::now();
  for (int look = 1; look <= looks; ++look) {
    clock.advance(45s);
    executor.settle();
    screen.show(window.render());
    const long now = pss_kib();
    most = std::max(most, now);
    if (look == warm) warmed = now;
    // The trend, not one reading: a look's own allocations come and go.
    if (look % 10 == 0) std::printf("  after %d looks: %ld KiB\n", look, now);
  }
  const long last = pss_kib();
  std::printf("PSS over %d looks 45 s apart (%.0f min on the window's clock, %.1f s here): %ld KiB after %d, %ld KiB "
              "after %d, most %ld KiB; growth %+ld KiB, ratio %.3f\n",
              looks, looks * 45.0 / 60, ms_since(started) / 1000, warmed, warm, last, looks, most, last - warmed,
              static_cast<double>(last) / static_cast<double>(warmed));
  if (!window.state().look) std::printf("  (no look came back: %s)\n",
                                        window.state().problem ? window.state().problem->message.c_str() : "?");
}

}  // namespace

int main() {
  const std::size_t files = std::max<std::size_t>(100, bench::env_number("TARNEL_BENCH_FILES", 100'000));
  const int passes = std::max(1, static_cast<int>(bench::env_number("TARNEL_BENCH_PASSES", 7)));
  const int rounds = bench::bench_rounds(7);
  const int looks = std::max(1, static_cast<int>(bench::env_number("TARNEL_BENCH_LOOKS", 80)));
  Tree tree(files);
  first_pass_and_edits(tree, passes, rounds);
  looks_for_an_hour(tree, looks);
  return 0;
}
