// Bringing main into a work of a hosted game (`desk::bring_in_main`, the
// step of the hosted save and of catch-up that combines: main's ship read
// from a loopback server over HTTPS, both sides' changes combined, the
// result laid into the folder and made a combine save of the work) next to
// `git merge-tree --write-tree` of the same two branches in a git twin, in
// the same run. The game has 100,000 small text files; the work changed
// 1,000 of them, main 1,000 others, and 100 were changed on both sides in
// different lines so that they combine without a clash. Git only works the
// combined tree out; ours also lays it and records the save.
//
// Every round starts over with a new team, the setting untimed; git's
// twin is made once, since merge-tree changes nothing. The ratio is ours /
// git's; beside it the ratio of processor time (this process and the
// server's threads for ours, git's children for git's).
//
// TARNEL_BENCH_ROUNDS sets the rounds (3), of which the medians count;
// TARNEL_BENCH_FILES the files (100000); TARNEL_BENCH_PLAIN reads main over
// plain HTTP.

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game_folder_bench.h"
#include "git_bench.h"
#include "hosted_work_bench.h"
#include "platform/file_io.h"
#include "verbs/ossel/desk/catch_up.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;
using hosted::HostedTeam;
using hosted::must;

constexpr std::size_t kChanged = 1000;
constexpr std::size_t kOnBoth = 100;
constexpr std::string_view kWork = "bench/work";

std::size_t file_count() {
  return env_number("TARNEL_BENCH_FILES", 100000);
}

// A file's lines; each side changes one of its own, three lines apart, so
// that the two changes combine.
std::string text_of(std::size_t i, bool mine, bool theirs) {
  const std::string n = std::to_string(i);
  return std::string(mine ? "name: mine " : "name: asset ") + n +
         "\nkeep: one\nkeep: two\nkeep: three\n" + (theirs ? "value: theirs " : "value: ") + n +
         "\n";
}

// The work changes every 100th file; main changes the first kOnBoth of
// those and kChanged - kOnBoth others.
std::vector<std::size_t> mine_indices() {
  const std::size_t stride = file_count() / kChanged;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < kChanged; ++i) out.push_back(i * stride);
  return out;
}
std::vector<std::size_t> theirs_indices() {
  const std::size_t stride = file_count() / kChanged;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < kOnBoth; ++i) out.push_back(i * stride);
  for (std::size_t i = 0; i < kChanged - kOnBoth; ++i) out.push_back(i * stride + stride / 2);
  return out;
}

std::vector<std::string> write_game(const fs::path& folder) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < file_count(); ++i) {
    std::string path = game_path_of(static_cast<int>(i));
    if (i % 100 == 0) fs::create_directories((folder / path).parent_path());
    std::ofstream(folder / path) << text_of(i, false, false);
    paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::string> change(const fs::path& folder, const std::vector<std::size_t>& indices,
                                bool mine) {
  std::vector<std::string> paths;
  for (std::size_t i : indices) {
    paths.push_back(game_path_of(static_cast<int>(i)));
    std::ofstream(folder / paths.back()) << text_of(i, mine, !mine);
  }
  return paths;
}

// B's work with its change saved, and main moved on by A's ship; gives B's
// folder.
fs::path set_up_round(HostedTeam& team) {
  const cas::Hash32 begun = hosted::begin_on_a(team, write_game(team.a.folder));
  hosted::join_b(team, begun);
  change(team.b.folder, mine_indices(), true);
  hosted::save_into_new_work(team.b.folder, std::string(kWork), "Mine", kChanged);
  hosted::ship_on_a(team, begun, 2, change(team.a.folder, theirs_indices(), false));
  HostedTeam::use(team.b);
  return team.b.folder;
}

void bring_in_ours(const fs::path& folder) {
  context::Context context = hosted::open_context(folder);
  verbs::ossel::desk::Desk desk =
      must(verbs::ossel::desk::open_hosted_game(context), "opening the desk");
  const auto caught =
      must(verbs::ossel::desk::bring_in_main(desk, kWork, true), "bringing main in");
  if (caught.brought_in.size() != 1)
    hosted::fail(TarnelError("main's ship was not brought in"), "bringing main in");
}

// A file changed on both sides holds both changes afterwards.
void check_combined(const fs::path& folder) {
  const std::size_t i = mine_indices().front();
  auto text = platform::read_file(folder / game_path_of(static_cast<int>(i)));
  if (!text || *text != text_of(i, true, true))
    hosted::fail(TarnelError("a file changed on both sides was not combined"),
                 "checking the combine");
}

void make_git_twin(const fs::path& folder) {
  fs::create_directories(folder);
  write_game(folder);
  const std::string in = "cd " + quoted(folder) + " && ";
  bool made = commit_to_git(folder) && shell(in + "git branch -M main && git checkout -qb work");
  change(folder, mine_indices(), true);
  made = made && shell(in + "git commit -qam Mine && git checkout -q main");
  change(folder, theirs_indices(), false);
  made = made && shell(in + "git commit -qam Theirs");
  if (!made) hosted::fail(TarnelError("git failed"), "making the git twin");
}

}  // namespace

int main() {
  const fs::path scratch = hosted::bench_folder("tarnel-ossel-bring-in-bench");
  if (!has_room(scratch, 3 * static_cast<int>(file_count()))) {
    std::printf("bringing main in: skipped, no room under %s\n", scratch.c_str());
    return 0;
  }
  setenv("TARNEL_NAME", "Bench", 1);
  isolate_git();
  const fs::path twin = scratch / "git-game";
  make_git_twin(twin);
  const std::string merge =
      "cd " + quoted(twin) + " && git merge-tree --write-tree work main >/dev/null";

  std::vector<double> our_walls, our_cpu, git_walls, git_cpu;
  for (int round = 0; round < bench_rounds(3); ++round) {
    const fs::path root = scratch / ("round-" + std::to_string(round));
    auto team = hosted::started_team(root, false);
    const fs::path folder = set_up_round(*team);
    double cpu = processor_seconds(RUSAGE_SELF) + processor_seconds(RUSAGE_CHILDREN);
    auto start = hosted::Clock::now();
    bring_in_ours(folder);
    our_walls.push_back(hosted::seconds_since(start));
    our_cpu.push_back(processor_seconds(RUSAGE_SELF) + processor_seconds(RUSAGE_CHILDREN) - cpu);
    check_combined(folder);
    team.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);

    cpu = processor_seconds(RUSAGE_CHILDREN);
    start = hosted::Clock::now();
    if (!shell(merge)) hosted::fail(TarnelError("git failed"), "git merge-tree");
    git_walls.push_back(hosted::seconds_since(start));
    git_cpu.push_back(processor_seconds(RUSAGE_CHILDREN) - cpu);
  }
  std::printf(
      "bringing main (%zu files changed, %zu also in the work) into a work of %zu changed files, "
      "%zu files in all, over %s\n",
      kChanged, kOnBoth, kChanged, file_count(), hosted::over_tls() ? "HTTPS" : "HTTP");
  print_timing_line("  bring in", median_of(our_walls, our_cpu), median_of(git_walls, git_cpu),
                    "git merge-tree");
  std::fflush(stdout);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
