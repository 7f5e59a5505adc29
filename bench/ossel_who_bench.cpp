// Who is doing what in a hosted game folder (`verbs::who`, as `tarnel who`
// runs it: opening the folder, asking the loopback server for the game's
// state, this folder's changes, teammates' works, holds and the latest
// ships) next to `git status` on the same folder committed to a git
// repository, both warm, in the same run: 100,000 files, 10 of them
// unsaved, five teammates' works of 20 changed files each. Timed twice:
// teammates' works apart from the unsaved files, and then each touching two
// of them, so that where they meet is tried by combining. The ratio is
// ours / git's; beside each wall time is the processor time (of our
// process, without the curl run it waits for; of git with its children),
// which a busy machine disturbs far less.
//
// Every version is made and kept on this computer, and sent to the server
// only as far as its refs need. TARNEL_BENCH_PLAIN asks the server over
// plain HTTP; the files go under the system's temporary folder.

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "game_folder_bench.h"
#include "hosted_bench.h"
#include "ossel/combine/versions.h"
#include "ossel/send.h"
#include "verbs/who.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;
using hosted::must;
using hosted::HostedTeam;

constexpr int kFiles = 100000;
constexpr int kUnsaved = 10;
constexpr int kTeammates = 5;
constexpr int kTeammateFiles = 20;
constexpr int kRuns = 7;

int unsaved_index(int i) { return i * (kFiles / kUnsaved); }

cas::Hash32 sent(ossel::Ossel& handle, ossel::Commit record) {
  auto client = must(handle.need_server(), "reaching the server");
  auto id = ossel::send::send_commit(handle, *client, record);
  if (!id) hosted::fail(id.error().error(), "sending a commit");
  return *id;
}

void move_ref(ossel::Ossel& handle, const std::string& ref, std::optional<cas::Hash32> old, const cas::Hash32& id) {
  tolva_client::SwapRequest request;
  request.ref_name = ref;
  request.owner = "Ana";
  request.expected_old = old;
  request.new_commit = id;
  if (ref.starts_with("refs/works/")) request.work = ref.substr(11);
  auto client = must(handle.need_server(), "reaching the server");
  auto swapped = client->swap(request);
  if (!swapped || !std::holds_alternative<tolva_client::SwapOutcome::Swapped>(swapped->value)) {
    std::fprintf(stderr, "moving %s failed\n", ref.c_str());
    std::exit(1);
  }
}

// Main: every file of the folder, stored and sent.
std::pair<cas::Hash32, cas::Hash32> make_main(ossel::Ossel& handle) {
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(game_path_of(i));
  std::map<std::string, std::optional<cas::FileSpec>> specs;
  for (auto& file : must(ossel::content::store_files(handle, paths), "storing")) specs[file.path] = file.spec;
  ossel::Blocks blocks(handle);
  const cas::Hash32 empty = tree::ProllyTree(blocks, tree::kTreeLayout).empty().value();
  ossel::Commit main;
  main.kind = ossel::CommitKind::Ship;
  main.tree_root = must(ossel::content::write_entries(handle, empty, specs, {}), "writing main");
  main.author = "Ana";
  main.message = "All the assets";
  const cas::Hash32 id = sent(handle, main);
  move_ref(handle, "refs/main", std::nullopt, id);
  return {id, main.tree_root};
}

// Teammate k's save on main: its own 20 files, or with `overlapping` two of
// the folder's unsaved files among them.
cas::Hash32 teammate_save(ossel::Ossel& handle, const cas::Hash32& main, const cas::Hash32& root, int k,
                          bool overlapping) {
  std::map<std::string, std::optional<cas::FileSpec>> specs;
  ossel::Commit save;
  for (int j = 0; j < kTeammateFiles; ++j) {
    const bool shared = overlapping && j < 2;
    const int index = shared ? unsaved_index((k * 2 + j) % kUnsaved) : 5 + k * 1000 + j * 7;
    const std::string path = game_path_of(index);
    const std::string text = "fileFormatVersion: 2\nguid: teammate " + std::to_string(k) + "\n";
    specs[path] = must(ossel::combine::store_bytes(handle, path,
                                                   {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                                   0100644),
                       "storing a teammate's file");
    save.modified_targets.push_back(path);
  }
  save.kind = ossel::CommitKind::Save;
  save.tree_root = must(ossel::content::write_entries(handle, root, specs, {}), "writing a teammate's version");
  save.parents = {main};
  save.base = main;
  save.work = "mate" + std::to_string(k) + "/work";
  save.title = "Work of teammate " + std::to_string(k);
  save.author = "Mate " + std::to_string(k);
  save.when = 1'700'000'000 + k;
  return sent(handle, save);
}

Timing time_who(const fs::path& folder, std::size_t& teammates) {
  const auto ours = [&] {
    context::ContextSetup setup;
    setup.folder = folder;
    setup.out = [](std::string_view) {};
    auto context = must(context::Context::open(std::move(setup)), "opening the folder");
    teammates = must(verbs::who(context), "who").team.size();
  };
  ours();
  return median_timing(RUSAGE_SELF, kRuns, ours);
}

}  // namespace

int main() {
  const fs::path scratch = hosted::bench_folder("tarnel-ossel-who-bench");
  if (!has_room(scratch, kFiles)) {
    std::printf("who on %d files: skipped, the disk under %s has no room\n", kFiles, scratch.c_str());
    return 0;
  }
  auto team = hosted::started_team(scratch / "team");
  HostedTeam::use(team->b);
  const fs::path folder = team->b.folder;
  make_game(folder, kFiles);
  ossel::Ossel handle = must(ossel::Ossel::open_shared_store(folder, team->address()), "opening B");
  const auto [main, root] = make_main(handle);
  must(team->make_hosted_folder(folder, main, root), "making the folder hosted");
  std::vector<cas::Hash32> apart;
  for (int k = 0; k < kTeammates; ++k) {
    apart.push_back(teammate_save(handle, main, root, k, false));
    move_ref(handle, "refs/works/mate" + std::to_string(k) + "/work", std::nullopt, apart.back());
  }
  if (!commit_to_git(folder, "/.tarnel/")) {
    std::fprintf(stderr, "git failed\n");
    return 1;
  }
  std::size_t teammates = 0;
  time_who(folder, teammates);  // the journal records every file once
  for (int i = 0; i < kUnsaved; ++i) std::ofstream(folder / game_path_of(unsaved_index(i))) << "changed " << i << "\n";
  const std::string in = "cd " + quoted(folder) + " && ";
  shell(in + "git status --porcelain >/dev/null");
  const Timing git_time =
      median_timing(RUSAGE_CHILDREN, kRuns, [&] { shell(in + "git status --porcelain >/dev/null"); });

  std::printf("who on %d files, %d unsaved\n", kFiles, kUnsaved);
  const Timing apart_time = time_who(folder, teammates);
  std::printf("  %zu teammates' works, apart from the unsaved files\n", teammates);
  print_timing_line("  who                ", apart_time, git_time);
  for (int k = 0; k < kTeammates; ++k) {
    const cas::Hash32 over = teammate_save(handle, main, root, k, true);
    move_ref(handle, "refs/works/mate" + std::to_string(k) + "/work", apart[static_cast<std::size_t>(k)], over);
  }
  const Timing over_time = time_who(folder, teammates);
  std::printf("  %zu teammates' works, each touching two unsaved files\n", teammates);
  print_timing_line("  who with overlaps  ", over_time, git_time);
  std::fflush(stdout);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
