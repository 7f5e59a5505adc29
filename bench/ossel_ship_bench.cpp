// Shipping a saved hosted work (`tarnel ship` through the library: the work
// backed up, the ship commit sent and main moved on a loopback server over
// HTTPS) next to `git push` of the same change to a bare repository, in the
// same run: each round changes 1,000 files of a 5,000-file game and saves
// them (untimed) on both sides, then times the ship and the push. The
// project has no checks. The ratio is ours / git's; beside each wall time
// is the processor time (every thread, user and system; curl's and git's
// children included).
//
// TARNEL_BENCH_ROUNDS sets the rounds (3), of which the medians count;
// TARNEL_BENCH_PLAIN ships over plain HTTP instead.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "context/context.h"
#include "game_folder_bench.h"
#include "hosted_bench.h"
#include "inspect/inspection.h"
#include "tolva_client/tolva.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/desk/save_folder.h"
#include "verbs/ship.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;
using hosted::HostedTeam;
using hosted::must;

constexpr int kFiles = 5000;
constexpr int kChanged = 1000;

context::Context open_context(const fs::path& folder) {
  context::ContextSetup setup;
  setup.folder = folder;
  setup.out = [](std::string_view) {};
  return must(context::Context::open(std::move(setup)), "opening the folder");
}

// A project file with no checks, the built-in inspections skipped too.
void write_project_file(const fs::path& folder) {
  std::string skip;
  for (const inspect::Inspection& inspection : inspect::project_inspections(folder)) {
    skip += (skip.empty() ? "\"" : ", \"") + inspection.name() + "\"";
  }
  std::ofstream(folder / "tarnel.json") << "{\"checks\": [], \"skip\": [" << skip << "]}\n";
}

// A's version of the game's files becomes main on the server.
cas::Hash32 main_on_a(HostedTeam& team) {
  HostedTeam::use(team.a);
  make_game(team.a.folder, kFiles);
  write_project_file(team.a.folder);
  ossel::Ossel a = must(ossel::Ossel::open_shared_store(team.a.folder, team.address()), "opening A");
  std::vector<std::string> paths{"tarnel.json"};
  for (int i = 0; i < kFiles; ++i) paths.push_back(game_path_of(i));
  std::map<std::string, std::optional<cas::FileSpec>> specs;
  for (auto& file : must(ossel::content::store_files(a, paths), "storing")) specs[file.path] = file.spec;
  ossel::Blocks blocks(a);
  const cas::Hash32 empty = tree::ProllyTree(blocks, tree::kTreeLayout).empty().value();
  ossel::Commit commit;
  commit.kind = ossel::CommitKind::Begin;
  commit.tree_root = must(ossel::content::write_entries(a, empty, specs, {}), "writing the tree");
  commit.number = 1;
  commit.author = "Ana";
  commit.message = "Begin";
  const cas::Hash32 id = must(ossel::Commit::store(a, commit), "keeping the commit");
  must(HostedTeam::upload(a, id), "sending main");
  tolva_client::SwapRequest request;
  request.ref_name = "refs/main";
  request.owner = "Ana";
  request.new_commit = id;
  auto client = must(a.need_server(), "reaching the server");
  auto swapped = client->swap(request);
  if (!swapped || !std::holds_alternative<tolva_client::SwapOutcome::Swapped>(swapped->value)) {
    std::fprintf(stderr, "moving main failed\n");
    std::exit(1);
  }
  return id;
}

// B's folder as joining leaves it, with main's files laid.
void join_b(HostedTeam& team, const cas::Hash32& main) {
  HostedTeam::use(team.b);
  fs::create_directories(team.b.folder / ".tarnel");
  ossel::Ossel b = must(ossel::Ossel::open_shared_store(team.b.folder, team.address()), "opening B");
  const cas::Hash32 tree = must(b.tree_root_of(main), "reading main");
  ossel::Blocks blocks(b);
  must(team.make_hosted_folder(team.b.folder, main, tree), "making B's folder");
  const cas::Hash32 empty = tree::ProllyTree(blocks, tree::kTreeLayout).empty().value();
  if (!workspace::journal::Journal(team.b.folder, empty).save(true)) {
    std::fprintf(stderr, "emptying the journal failed\n");
    std::exit(1);
  }
  context::Context context = open_context(team.b.folder);
  verbs::ossel::desk::Desk desk = must(verbs::ossel::desk::open_hosted_game(context), "opening B's desk");
  must(desk.lay_with_progress(tree, {}), "laying main");
  must(desk.save_local_state("join"), "saving B's state");
}

void change_files(const fs::path& folder, int round) {
  for (int i = 0; i < kChanged; ++i)
    std::ofstream(folder / game_path_of(i * (kFiles / kChanged))) << "changed " << round << " " << i << "\n";
}

// A new work on main with the round's changes saved into it, not sent.
void save_round(const fs::path& folder, int round) {
  change_files(folder, round);
  context::Context context = open_context(folder);
  verbs::ossel::desk::Desk desk = must(verbs::ossel::desk::open_hosted_game(context), "opening the desk");
  const std::string work = "bench/round-" + std::to_string(round);
  desk.local.works[work] = ossel::Work{"Round", std::nullopt, desk.local.main, std::nullopt, std::nullopt,
                                       std::nullopt};
  desk.local.work = work;
  must(desk.save_local_state("start"), "starting the work");
  verbs::ossel::desk::FolderSave save;
  save.message = "Round " + std::to_string(round);
  const auto saved = must(verbs::ossel::desk::save_folder(desk, work, save), "saving");
  if (saved.files != static_cast<std::size_t>(kChanged)) {
    std::fprintf(stderr, "saved %zu files, not %d\n", saved.files, kChanged);
    std::exit(1);
  }
}

std::size_t ship_ours(const fs::path& folder) {
  context::Context context = open_context(folder);
  const verbs::ShipOutcome outcome = must(verbs::ship(context, verbs::ShipArgs{}), "shipping");
  if (!outcome.shipped) {
    std::fprintf(stderr, "nothing shipped\n");
    std::exit(1);
  }
  return outcome.files.size();
}

}  // namespace

int main() {
  const fs::path scratch = hosted::bench_folder("tarnel-ossel-ship-bench");
  setenv("TARNEL_NAME", "Bench", 1);
  auto team = hosted::started_team(scratch / "team");
  const cas::Hash32 main = main_on_a(*team);
  join_b(*team, main);

  const fs::path git_game = scratch / "git-game";
  const fs::path bare = scratch / "bare.git";
  make_game(git_game, kFiles);
  write_project_file(git_game);
  if (!commit_to_git(git_game) || !shell("git init -q --bare " + quoted(bare)) ||
      !shell("cd " + quoted(git_game) + " && git push -q " + quoted(bare) + " HEAD:refs/heads/main")) {
    std::fprintf(stderr, "git failed\n");
    return 1;
  }

  std::vector<double> our_walls, our_cpu, git_walls, git_cpu;
  std::size_t files = 0;
  for (int round = 0; round < static_cast<int>(hosted::rounds()); ++round) {
    save_round(team->b.folder, round);
    double cpu = processor_seconds(RUSAGE_SELF) + processor_seconds(RUSAGE_CHILDREN);
    auto start = hosted::Clock::now();
    files = ship_ours(team->b.folder);
    our_walls.push_back(hosted::seconds_since(start));
    our_cpu.push_back(processor_seconds(RUSAGE_SELF) + processor_seconds(RUSAGE_CHILDREN) - cpu);

    change_files(git_game, round);
    if (!shell("cd " + quoted(git_game) + " && git add -A && git -c user.name=b -c user.email=b@b commit -qm round")) {
      std::fprintf(stderr, "git commit failed\n");
      return 1;
    }
    cpu = processor_seconds(RUSAGE_CHILDREN);
    start = hosted::Clock::now();
    if (!shell("cd " + quoted(git_game) + " && git push -q " + quoted(bare) + " HEAD:refs/heads/main")) {
      std::fprintf(stderr, "git push failed\n");
      return 1;
    }
    git_walls.push_back(hosted::seconds_since(start));
    git_cpu.push_back(processor_seconds(RUSAGE_CHILDREN) - cpu);
  }
  std::printf("ship of a saved work of %d changed files of %d, %zu shipped, over %s\n", kChanged, kFiles, files,
              hosted::over_tls() ? "HTTPS" : "HTTP");
  std::printf("  ship   ours %8.1f ms   git push %8.1f ms   ratio %5.2f   processor ratio %5.2f\n",
              hosted::median(our_walls) * 1e3, hosted::median(git_walls) * 1e3,
              hosted::median(our_walls) / hosted::median(git_walls),
              hosted::median(our_cpu) / hosted::median(git_cpu));
  std::fflush(stdout);
  team.reset();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return files == static_cast<std::size_t>(kChanged) ? 0 : 1;
}
