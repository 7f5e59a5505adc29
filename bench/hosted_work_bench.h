#pragma once
// What the hosted benchmarks that work in a joined folder share: main made
// and moved on by A, B's folder as joining leaves it, the folder's context,
// quiet, and a new work on main with the folder's changes saved into it,
// nothing sent.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "context/context.h"
#include "hosted_bench.h"
#include "ossel/send.h"
#include "tolva_client/tolva.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/desk/save_folder.h"
#include "workspace/journal/journal.h"

namespace tarnel::bench::hosted {

// Moves main on the server from `old` (nothing: main does not exist yet).
inline void move_main(ossel::Ossel& handle, std::optional<cas::Hash32> old, const cas::Hash32& id) {
  tolva_client::SwapRequest request;
  request.ref_name = "refs/main";
  request.owner = "Ana";
  request.expected_old = old;
  request.new_commit = id;
  auto client = must(handle.need_server(), "reaching the server");
  auto swapped = client->swap(request);
  if (!swapped || !std::holds_alternative<tolva_client::SwapOutcome::Swapped>(swapped->value)) {
    std::fprintf(stderr, "moving main failed\n");
    std::exit(1);
  }
}

// The files at `paths` in A's folder become the game's first version, main
// on the server.
inline cas::Hash32 begin_on_a(HostedTeam& team, const std::vector<std::string>& paths) {
  ossel::Ossel a = open_on_a(team);
  const auto specs = store_paths(a, paths);
  const cas::Hash32 empty = empty_tree(a);
  ossel::Commit commit;
  commit.kind = ossel::CommitKind::Begin;
  commit.tree_root = must(ossel::content::write_entries(a, empty, specs, {}), "writing the tree");
  commit.number = 1;
  commit.author = "Ana";
  commit.message = "Begin";
  const cas::Hash32 id = must(ossel::Commit::store(a, commit), "keeping the commit");
  must(HostedTeam::upload(a, id), "sending main");
  move_main(a, std::nullopt, id);
  return id;
}

// A ships the files at `paths`, changed in A's folder, onto main `old`
// (number `number` - 1); only what the server lacks is sent. Gives the new
// main.
inline cas::Hash32 ship_on_a(HostedTeam& team, const cas::Hash32& old, std::uint64_t number,
                             const std::vector<std::string>& paths) {
  ossel::Ossel a = open_on_a(team);
  const auto specs = store_paths(a, paths);
  ossel::Commit commit;
  commit.kind = ossel::CommitKind::Ship;
  commit.tree_root =
      must(ossel::content::write_entries(a, must(a.tree_root_of(old), "reading main"), specs, {}),
           "writing the tree");
  commit.parents = {old};
  commit.number = number;
  commit.work = "ana/change";
  commit.author = "Ana";
  commit.message = "A's change";
  auto client = must(a.need_server(), "reaching the server");
  auto id = ossel::send::send_commit(a, *client, commit);
  if (!id) {
    std::fprintf(stderr, "sending A's ship failed\n");
    std::exit(1);
  }
  move_main(a, old, *id);
  return *id;
}

inline context::Context open_context(const fs::path& folder) {
  context::ContextSetup setup;
  setup.folder = folder;
  setup.out = [](std::string_view) {};
  return must(context::Context::open(std::move(setup)), "opening the folder");
}

// B's folder as joining leaves it, with main's files laid.
inline void join_b(HostedTeam& team, const cas::Hash32& main) {
  HostedTeam::use(team.b);
  fs::create_directories(team.b.folder / ".tarnel");
  ossel::Ossel b =
      must(ossel::Ossel::open_shared_store(team.b.folder, team.address()), "opening B");
  const cas::Hash32 tree = must(b.tree_root_of(main), "reading main");
  ossel::Blocks blocks(b);
  must(team.make_hosted_folder(team.b.folder, main, tree), "making B's folder");
  const cas::Hash32 empty = tree::ProllyTree(blocks, tree::kTreeLayout).empty().value();
  if (!workspace::journal::Journal(team.b.folder, empty).save(true)) {
    std::fprintf(stderr, "emptying the journal failed\n");
    std::exit(1);
  }
  context::Context context = open_context(team.b.folder);
  verbs::ossel::desk::Desk desk =
      must(verbs::ossel::desk::open_hosted_game(context), "opening B's desk");
  must(desk.lay_with_progress(tree, {}), "laying main");
  must(desk.save_local_state("join"), "saving B's state");
}

// Ends the program unless the save took exactly `files` files: a benchmark
// of a save that missed the change measures nothing.
inline void save_into_new_work(const fs::path& folder, const std::string& work,
                               const std::string& message, std::size_t files) {
  context::Context context = open_context(folder);
  verbs::ossel::desk::Desk desk =
      must(verbs::ossel::desk::open_hosted_game(context), "opening the desk");
  desk.local.works[work] =
      ossel::Work{message, std::nullopt, desk.local.main, std::nullopt, std::nullopt, std::nullopt};
  desk.local.work = work;
  must(desk.save_local_state("start"), "starting the work");
  verbs::ossel::desk::FolderSave save;
  save.message = message;
  const auto saved = must(verbs::ossel::desk::save_folder(desk, work, save), "saving");
  if (saved.files != files) {
    std::fprintf(stderr, "saved %zu files, not %zu\n", saved.files, files);
    std::exit(1);
  }
}

}  // namespace tarnel::bench::hosted
