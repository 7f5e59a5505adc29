// Saving a hosted game folder (`desk::save_folder`, the Desk opened for it
// included, nothing sent) next to `git add -A && git commit` of the same
// change in a git repository of the same files, in the same run: 10,000 of
// 100,000 files changed before each round, each side saving the same
// change. The ratio is ours / git's; beside each wall time is the processor
// time (every thread, user and system; git's children included), which a
// busy machine disturbs far less.
//
// The files go under TARNEL_BENCH_DIR, else the system's temporary folder;
// TARNEL_BENCH_ROUNDS sets the rounds (5), of which the medians count.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_env.h"
#include "context/context.h"
#include "game_folder_bench.h"
#include "ossel/blocks.h"
#include "ossel/commit.h"
#include "ossel/content.h"
#include "ossel/head.h"
#include "ossel/local.h"
#include "ossel/ossel.h"
#include "tree/prolly_tree.h"
#include "verbs/ossel/desk/save_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;

constexpr int kFiles = 100000;
constexpr int kChanged = 10000;
constexpr std::string_view kWork = "bench/save";

[[noreturn]] void give_up(const char* what, const std::string& why = {}) {
  std::fprintf(stderr, "%s %s\n", what, why.c_str());
  std::exit(1);
}

int rounds() { return tarnel::bench::bench_rounds(5); }

// Stores every file, writes the version and a commit of it, and leaves the
// folder as joining and starting a work leave it: the journal standing on
// that version, the work begun on it.
void make_hosted(const fs::path& folder) {
  fs::create_directories(folder / ".tarnel");
  const auto game = tolva_client::Address::parse("tarnel://tolva.example/team/game");
  if (!game || !ossel::write_head(folder, *game)) give_up("writing head failed");
  auto handle = ossel::Ossel::open(folder);
  if (!handle) give_up("opening the folder failed", handle.error().message());
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(game_path_of(i));
  auto stored = ossel::content::store_files(*handle, paths);
  if (!stored) give_up("storing failed", stored.error().message());
  std::map<std::string, std::optional<cas::FileSpec>> specs;
  workspace::journal::Journal journal(folder, cas::Hash32());
  journal.set_clock([] { return workspace::journal::wall_clock_ns() + 60'000'000'000; });
  for (const auto& file : *stored) {
    specs[file.path] = file.spec;
    if (!journal.record(file.path, file.spec, file.stamp)) give_up("recording failed");
  }
  ossel::Blocks blocks(*handle);
  auto empty = tree::ProllyTree(blocks, tree::kTreeLayout).empty();
  if (!empty) give_up("no empty tree");
  auto root = ossel::content::write_entries(*handle, *empty, specs, {});
  if (!root) give_up("writing the version failed", root.error().message());
  ossel::Commit commit;
  commit.tree_root = *root;
  commit.author = "Ana";
  commit.message = "All";
  auto id = ossel::Commit::store(*handle, commit);
  if (!id) give_up("storing the commit failed", id.error().message());
  journal.set_base(*root);
  if (!journal.save(true)) give_up("saving the journal failed");
  ossel::Local local;
  local.main = *id;
  local.at = *id;
  local.work = std::string(kWork);
  local.works[std::string(kWork)] = ossel::Work{"Save", std::nullopt, *id, std::nullopt, std::nullopt, std::nullopt};
  if (!local.save(folder)) give_up("saving the state failed");
}

void change_files(const fs::path& folder, int round) {
  for (int i = 0; i < kChanged; ++i)
    std::ofstream(folder / game_path_of(i * (kFiles / kChanged))) << "changed " << round << " " << i << "\n";
}

std::size_t save_ours(const fs::path& folder) {
  context::ContextSetup setup;
  setup.folder = folder;
  setup.out = [](std::string_view) {};
  auto context = context::Context::open(std::move(setup));
  if (!context) give_up("opening the context failed", context.error().message());
  auto desk = verbs::ossel::desk::open_hosted_game(*context);
  if (!desk) give_up("opening the desk failed", desk.error().message());
  verbs::ossel::desk::FolderSave save;
  save.message = "Save";
  auto saved = verbs::ossel::desk::save_folder(*desk, kWork, save);
  if (!saved) give_up("saving failed", saved.error().message());
  return saved->files;
}

}  // namespace

int main() {
  const char* base_env = std::getenv("TARNEL_BENCH_DIR");
  const fs::path base = base_env && *base_env ? fs::path(base_env) : fs::temp_directory_path();
  if (!has_room(base, kFiles)) {
    std::printf("save of %d changed files: skipped, the disk under %s has no room\n", kChanged, base.c_str());
    return 0;
  }
  // Named for this process: two runs at once must not touch each other's files.
  const fs::path scratch = base / ("tarnel-ossel-save-bench-" + std::to_string(::getpid()));
  const fs::path folder = scratch / "game";
  setenv("TARNEL_HOME", (scratch / "home").c_str(), 1);
  setenv("TARNEL_NAME", "Bench", 1);
  unsetenv("TARNEL_TOLVA_LINK");
  make_game(folder, kFiles);
  make_hosted(folder);
  if (!commit_to_git(folder, "/.tarnel/")) give_up("git failed");
  const std::string in = "cd " + quoted(folder) + " && ";
  shell(in + "git status --porcelain >/dev/null");

  std::vector<double> our_walls, our_cpu, git_walls, git_cpu;
  std::size_t files = 0;
  for (int round = 0; round < rounds(); ++round) {
    change_files(folder, round);
    double cpu = processor_seconds(RUSAGE_SELF);
    auto start = std::chrono::steady_clock::now();
    files = save_ours(folder);
    our_walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    our_cpu.push_back(processor_seconds(RUSAGE_SELF) - cpu);

    cpu = processor_seconds(RUSAGE_CHILDREN);
    start = std::chrono::steady_clock::now();
    if (!shell(in + "git add -A && git -c user.name=b -c user.email=b@b commit -qm save"))
      give_up("git commit failed");
    git_walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    git_cpu.push_back(processor_seconds(RUSAGE_CHILDREN) - cpu);
  }
  std::printf("save of %d changed files of %d, %zu saved\n", kChanged, kFiles, files);
  print_timing_line("  save", median_of(our_walls, our_cpu), median_of(git_walls, git_cpu),
                    "git add+commit");
  std::fflush(stdout);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return files == static_cast<std::size_t>(kChanged) ? 0 : 1;
}
