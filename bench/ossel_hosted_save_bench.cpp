// The hosted save as `tarnel save` runs it (`verbs::save` on a hosted game:
// the folder saved, main brought in, the work backed up on the server over
// HTTPS with its holds) next to `git add -A && git commit && git push` of
// the same change to a bare repository, in the same run: 1,000 of 10,000
// files changed before each round, each side saving the same change. The
// ratio is ours / git's; beside it the ratio of processor time (this
// process and the server's threads for ours, git's children for git's).
//
// TARNEL_BENCH_PLAIN runs over plain HTTP; TARNEL_BENCH_ROUNDS sets the
// rounds (5), of which the medians count.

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

#include "context/context.h"
#include "game_folder_bench.h"
#include "hosted_bench.h"
#include "ossel/head.h"
#include "ossel/local.h"
#include "tolva_client/tolva.h"
#include "verbs/save.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;
using hosted::must;

constexpr int kFiles = 10000;
constexpr int kChanged = 1000;
constexpr std::string_view kWork = "bench/save";

// Stores every file of the folder as the game's first version, sends it
// and makes it main, and leaves the folder as beginning the game and
// starting a work leave it.
void begin_hosted(const hosted::HostedTeam& team, const fs::path& folder) {
  fs::create_directories(folder / ".tarnel");
  must(ossel::write_head(folder, team.address()), "writing head");
  ossel::Ossel handle = must(ossel::Ossel::open(folder), "opening the folder");
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(game_path_of(i));
  auto stored = must(ossel::content::store_files(handle, paths), "storing");
  std::map<std::string, std::optional<cas::FileSpec>> specs;
  workspace::journal::Journal journal(folder, cas::Hash32());
  journal.set_clock([] { return workspace::journal::wall_clock_ns() + 60'000'000'000; });
  for (const auto& file : stored) {
    specs[file.path] = file.spec;
    if (!journal.record(file.path, file.spec, file.stamp)) hosted::fail(TarnelError("recording failed"), "recording");
  }
  ossel::Blocks blocks(handle);
  auto empty = tree::ProllyTree(blocks, tree::kTreeLayout).empty();
  if (!empty) hosted::fail(TarnelError("no empty tree"), "the empty tree");
  const cas::Hash32 root = must(ossel::content::write_entries(handle, *empty, specs, {}), "writing the version");
  ossel::Commit commit;
  commit.kind = ossel::CommitKind::Begin;
  commit.tree_root = root;
  commit.author = "Bench";
  commit.message = "Begin";
  commit.number = 1;
  const cas::Hash32 id = must(ossel::Commit::store(handle, commit), "storing the commit");
  must(hosted::HostedTeam::upload(handle, id), "sending the version");
  tolva_client::SwapRequest main;
  main.ref_name = "refs/main";
  main.owner = "Bench";
  main.new_commit = id;
  auto client = must(handle.need_server(), "reaching the server");
  if (!client->swap(main)) hosted::fail(TarnelError("the swap failed"), "making main");

  journal.set_base(root);
  if (!journal.save(true)) hosted::fail(TarnelError("saving failed"), "saving the journal");
  ossel::Local local;
  local.main = id;
  local.at = id;
  local.work = std::string(kWork);
  local.works[std::string(kWork)] = ossel::Work{"Save", std::nullopt, id, std::nullopt, std::nullopt, std::nullopt};
  must(local.save(folder), "saving the state");
}

void change_files(const fs::path& folder, int round) {
  for (int i = 0; i < kChanged; ++i)
    std::ofstream(folder / game_path_of(i * (kFiles / kChanged))) << "changed " << round << " " << i << "\n";
}

void save_ours(const fs::path& folder) {
  context::ContextSetup setup;
  setup.folder = folder;
  setup.out = [](std::string_view) {};
  context::Context context = must(context::Context::open(std::move(setup)), "opening the context");
  verbs::SaveArgs args;
  args.message = "Save";
  const verbs::Saved saved = must(verbs::save(context, args), "saving");
  if (!saved.committed || !saved.backed_up) hosted::fail(TarnelError("not saved and backed up"), "saving");
}

}  // namespace

int main() {
  const fs::path scratch = hosted::bench_folder("tarnel-hosted-save-bench");
  if (!has_room(scratch, kFiles)) {
    std::printf("hosted save of %d changed files: skipped, no room under %s\n", kChanged, scratch.c_str());
    return 0;
  }
  auto team = hosted::started_team(scratch / "team", false);
  const fs::path folder = team->b.folder;
  hosted::HostedTeam::use(team->b);
  ::setenv("TARNEL_NAME", "Bench", 1);
  make_game(folder, kFiles);
  begin_hosted(*team, folder);

  const fs::path remote = scratch / "remote.git";
  const std::string in = "cd " + quoted(folder) + " && ";
  if (!commit_to_git(folder, "/.tarnel/") || !shell("git init -q --bare " + quoted(remote)) ||
      !shell(in + "git remote add origin " + quoted(remote) + " && git push -q origin HEAD:refs/heads/main")) {
    hosted::fail(TarnelError("git failed"), "making the repositories");
  }

  std::vector<double> our_walls, our_cpu, git_walls, git_cpu;
  for (int round = 0; round < bench_rounds(5); ++round) {
    change_files(folder, round);
    double cpu = processor_seconds(RUSAGE_SELF);
    auto start = std::chrono::steady_clock::now();
    save_ours(folder);
    our_walls.push_back(hosted::seconds_since(start));
    our_cpu.push_back(processor_seconds(RUSAGE_SELF) - cpu);

    cpu = processor_seconds(RUSAGE_CHILDREN);
    start = std::chrono::steady_clock::now();
    if (!shell(in + "git add -A && git -c user.name=b -c user.email=b@b commit -qm save && "
                    "git push -q origin HEAD:refs/heads/main"))
      hosted::fail(TarnelError("git failed"), "git add, commit and push");
    git_walls.push_back(hosted::seconds_since(start));
    git_cpu.push_back(processor_seconds(RUSAGE_CHILDREN) - cpu);
  }
  std::printf("hosted save of %d changed files of %d, backed up over %s\n", kChanged, kFiles,
              hosted::over_tls() ? "HTTPS" : "HTTP");
  print_timing_line("  save", median_of(our_walls, our_cpu), median_of(git_walls, git_cpu),
                    "git add+commit+push");
  std::fflush(stdout);
  team.reset();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
