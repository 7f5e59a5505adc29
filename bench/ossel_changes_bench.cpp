// Telling a hosted game folder's changes: loading its journal with the
// folder's ignore rules and listing the changes against the version it
// stands on (`Ossel::journal` and `Ossel::changes`), next to `git status` on
// the same folder committed to a git repository, both warm, in the same
// run, with 10 of 100,000 files changed. The ratio is ours / git's. Beside
// each wall time is the processor time spent (every thread, user and
// system; git's children included), which a busy machine disturbs far less.
//
// The version is written from the files' hashes alone: comparing needs the
// tree, not the stored chunks. The files go under TARNEL_BENCH_DIR, else
// the system's temporary folder.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "game_folder_bench.h"
#include "ossel/blocks.h"
#include "ossel/content.h"
#include "ossel/head.h"
#include "ossel/ossel.h"
#include "tree/prolly_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;

constexpr int kFiles = 100000;
constexpr int kChanged = 10;
constexpr int kRuns = 7;

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// The version of every file as it is now, and a journal standing on it
// that records them all, as if long after they were written.
cas::Hash32 lay_as_version(ossel::Ossel& handle, int files) {
  std::map<std::string, std::optional<cas::FileSpec>> specs;
  workspace::journal::Journal journal(handle.folder(), cas::Hash32());
  journal.set_clock([] { return workspace::journal::wall_clock_ns() + 60'000'000'000; });
  for (int i = 0; i < files; ++i) {
    const std::string path = game_path_of(i);
    auto spec = handle.spec_of_file(path);
    if (!spec || !*spec) give_up("hashing failed");
    specs[path] = **spec;
    if (!journal.record_from_disk(path, **spec)) give_up("recording failed");
  }
  ossel::Blocks blocks(handle);
  auto empty = tree::ProllyTree(blocks, tree::kTreeLayout).empty();
  if (!empty) give_up("no empty tree");
  auto root = ossel::content::write_entries(handle, *empty, specs, {});
  if (!root) give_up("writing the version failed");
  journal.set_base(*root);
  if (!journal.save(false)) give_up("saving the journal failed");
  return *root;
}

}  // namespace

int main() {
  const char* base_env = std::getenv("TARNEL_BENCH_DIR");
  const fs::path base = base_env && *base_env ? fs::path(base_env) : fs::temp_directory_path();
  if (!has_room(base, kFiles)) {
    std::printf("changes of %d files: skipped, the disk under %s has no room\n", kFiles, base.c_str());
    return 0;
  }
  // Named for this process: two runs at once must not touch each other's files.
  const fs::path scratch = base / ("tarnel-ossel-changes-bench-" + std::to_string(::getpid()));
  const fs::path folder = scratch / "game";
  setenv("TARNEL_HOME", (scratch / "home").c_str(), 1);
  make_game(folder, kFiles);
  fs::create_directories(folder / ".tarnel");
  const auto game = tolva_client::Address::parse("tarnel://tolva.example/team/game");
  if (!game || !ossel::write_head(folder, *game)) give_up("writing head failed");
  auto handle = ossel::Ossel::open(folder);
  if (!handle) give_up("opening the folder failed");
  const cas::Hash32 root = lay_as_version(*handle, kFiles);

  if (!commit_to_git(folder, "/.tarnel/")) give_up("git failed");
  for (int i = 0; i < kChanged; ++i)
    std::ofstream(folder / game_path_of(i * (kFiles / kChanged))) << "changed " << i << "\n";
  const std::string in = "cd " + quoted(folder) + " && ";
  // Warm: the folder's metadata in the page cache, git's index refreshed.
  shell(in + "git status --porcelain >/dev/null");

  std::size_t changed = 0;
  const auto ours = [&] {
    auto journal = handle->journal();
    if (!journal) give_up("loading the journal failed");
    auto changes = handle->changes(*journal, root);
    if (!changes) give_up("listing the changes failed");
    changed = changes->size();
  };
  ours();
  const Timing our_time = median_timing(RUSAGE_SELF, kRuns, ours);
  const Timing git_time =
      median_timing(RUSAGE_CHILDREN, kRuns, [&] { shell(in + "git status --porcelain >/dev/null"); });
  std::printf("changes of %d files, %zu changed\n", kFiles, changed);
  print_timing_line("  journal and changes ", our_time, git_time);
  std::fflush(stdout);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return changed == kChanged ? 0 : 1;
}
