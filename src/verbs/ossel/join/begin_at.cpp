/*
 * Begins a hosted game from a folder: its files are stored as a first version, the server is asked
 * to make that version main, and the folder's own state is then written to match. begin_at
 * prepares the folder and takes back its additions when storing or shipping fails. In between,
 * store_and_ship scans against an empty tree, refuses private-looking files, stores the rest and
 * calls ship_first_version. The journal on disk ties these steps together: it starts at the empty
 * tree and moves to the new root only once the server has accepted the version.
 */
#include "verbs/ossel/join/begin_at.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <variant>

#include "ossel/blocks.h"
#include "ossel/content.h"
#include "ossel/head.h"
#include "ossel/local.h"
#include "ossel/send.h"
#include "platform/atomic_file.h"
#include "platform/file_kind.h"
#include "platform/file_lock.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "tolva_client/keys.h"
#include "tree/error.h"
#include "tree/prolly_tree.h"
#include "workspace/error.h"
#include "verbs/ossel/join/join_at.h"
#include "verbs/ossel/join/private_files.h"
#include "verbs/risky.h"

namespace tarnel::verbs::ossel::join {
namespace {

namespace fs = std::filesystem;
using tarnel::ossel::Commit;
using tarnel::ossel::Ossel;
using tolva_client::SwapOutcome;

// The game's own first `.gitignore`, from the engines found, when the
// folder has none: ignored folders are then never stored. Whether one was
// written.
TarnelResult<bool> write_engine_ignore(const fs::path& folder) {
  if (platform::has_entry(folder / ".gitignore")) return false;
  const std::string lines = engine_ignore_lines(folder);
  if (lines.empty()) return false;
  if (auto written = platform::write_replacing(folder / ".gitignore", lines, platform::hidden_temp_name); !written)
    return std::unexpected(TarnelError::from(written.error()));
  return true;
}

// The root of a tree without entries: the base the first scan compares the folder with, and the
// tree the first entries are written onto.
TarnelResult<cas::Hash32> empty_tree(Ossel& ossel) {
  tarnel::ossel::Blocks blocks(ossel);
  auto root = tree::ProllyTree(blocks, tree::kTreeLayout).empty();
  if (!root) return std::unexpected(TarnelError::from(std::move(root.error())));
  return *root;
}

// The regular files of the folder that the game does not leave out, in the
// scan's order; links and anything else are not stored.
TarnelResult<std::vector<std::string>> files_to_store(const workspace::journal::Journal& journal) {
  auto scanned = journal.scan();
  if (!scanned) return std::unexpected(TarnelError::from(std::move(scanned.error())));
  std::vector<std::string> files;
  for (std::string& path : scanned->added) {
    // The status is read without following links, so a link to a regular file is not taken for
    // one. A path whose status cannot be read is left out too, with no error.
    auto status = platform::status_no_follow(journal.folder() / path);
    if (status && status->kind == platform::EntryKind::File) files.push_back(std::move(path));
  }
  return files;
}

// Gathers every refused path before failing, so that the person hears of them all at once.
TarnelResult<void> refuse_unallowed(std::span<const std::string> files, std::span<const std::string> allowed) {
  std::vector<std::string> private_looking;
  for (const std::string& path : files) {
    // The part after the last slash: in "cfg/a.txt" the slash is at 3, so the name starts at 4.
    // With no slash, rfind gives npos, and adding 1 wraps to 0, which takes the whole path.
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    // The name decides whether a file looks private, but the whole path decides whether it is
    // allowed: allowing "a/key" does not allow "b/key".
    if (looks_like_secrets(name) && std::ranges::find(allowed, path) == allowed.end())
      private_looking.push_back(path);
  }
  if (private_looking.empty()) return {};
  return std::unexpected(not_shareable(private_looking));
}

TarnelResult<void> save_journal(const workspace::journal::Journal& journal) {
  if (auto saved = journal.save(true); !saved) return std::unexpected(TarnelError::from(std::move(saved.error())));
  return {};
}

// No parents are set, since this commit starts main's line; a walk back along main ends at it.
Commit first_version(const cas::Hash32& root, const tolva_client::Address& address) {
  const tolva_client::Keys keys = tolva_client::Keys::load();
  Commit commit;
  commit.kind = tarnel::ossel::CommitKind::Begin;
  commit.tree_root = root;
  commit.message = "Begin " + address.game;
  commit.author = keys.name;
  commit.email = keys.email;
  commit.when = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  return commit;
}

// Stores the folder's files as the first version, sends it and records
// them as laid; gives the version and the number of files.
TarnelResult<std::pair<cas::Hash32, std::uint64_t>> store_and_ship(Ossel& ossel, const fs::path& folder,
                                                                   const tolva_client::Address& address,
                                                                   std::span<const std::string> allowed) {
  const cas::Hash32 empty = TARNEL_TRY(empty_tree(ossel));
  TARNEL_TRY(save_journal(workspace::journal::Journal(folder, empty)));
  workspace::journal::Journal journal = TARNEL_TRY(ossel.journal());
  const std::vector<std::string> files = TARNEL_TRY(files_to_store(journal));
  // Must stay ahead of store_files, so that a refused file's content never gets into the store or
  // to the server.
  TARNEL_TRY(refuse_unallowed(files, allowed));

  const auto stored = TARNEL_TRY(tarnel::ossel::content::store_files(ossel, files));
  std::map<std::string, std::optional<cas::FileSpec>> entries;
  for (const auto& file : stored) entries[file.path] = file.spec;
  const cas::Hash32 root = TARNEL_TRY(tarnel::ossel::content::write_entries(ossel, empty, entries, {}));
  const cas::Hash32 version = TARNEL_TRY(ship_first_version(ossel, first_version(root, address)));

  // The base moves only after the server took the version; a failed send leaves the saved journal
  // at the empty tree. Each file is recorded with the spec and stamp that storing it gave, not
  // with ones read again after the sending.
  journal.set_base(root);
  for (const auto& file : stored) {
    if (auto recorded = journal.record(file.path, file.spec, file.stamp); !recorded)
      return std::unexpected(TarnelError::from(std::move(recorded.error())));
  }
  TARNEL_TRY(save_journal(journal));
  return std::pair(version, static_cast<std::uint64_t>(stored.size()));
}

}  // namespace

TarnelResult<cas::Hash32> ship_first_version(Ossel& ossel, Commit commit) {
  std::shared_ptr<const tolva_client::Tolva> client = TARNEL_TRY(ossel.need_server());
  // The commit is sent before main is asked to point at it; a failure here ends the call with main
  // not yet asked to move.
  auto sent = tarnel::ossel::send::send_commit(ossel, *client, commit);
  if (!sent) return std::unexpected(sent.error().error());

  tolva_client::SwapRequest request;
  request.ref_name = "refs/main";
  request.owner = commit.author;
  request.packs = commit.packs;
  // The request names no earlier commit for main, so a Mismatch answer is told below as someone
  // else having begun the game first.
  request.new_commit = *sent;
  auto swapped = client->swap(request);
  if (!swapped) {
    // A status worth retrying is told as being offline; any other failure keeps its own error.
    if (tolva_client::is_retryable_status(swapped.error())) return std::unexpected(tolva_client::offline_error());
    return std::unexpected(TarnelError::from(std::move(swapped.error())));
  }
  if (std::holds_alternative<SwapOutcome::Swapped>(swapped->value)) return *sent;
  if (std::holds_alternative<SwapOutcome::Mismatch>(swapped->value)) {
    return std::unexpected(TarnelError("Someone else began this game a moment ago.").hint("Join it in an empty folder."));
  }
  return std::unexpected(TarnelError("Tarnel's server did not take the game's first version."));
}

TarnelResult<JoinSummary> begin_at(const fs::path& folder, const tolva_client::Address& address,
                                   const tolva_client::State& state, std::span<const std::string> allowed) {
  // Has to be read before the folder is made, after which the answer would always be yes. It
  // decides whether a failure may undo `.tarnel` or must leave one that was there before.
  const bool had_state = platform::has_entry(folder / ".tarnel");
  std::error_code made;
  fs::create_directories(folder / ".tarnel", made);
  // `made` holds the error of making the folder, not a success; a folder that already exists is no
  // error.
  if (made) return std::unexpected(TarnelError::from(made));
  const bool wrote_ignore = TARNEL_TRY(write_engine_ignore(folder));

  // Held until the folder's keep record covers what was stored.
  std::optional<platform::FileLock> hold;
  // Run as a lambda so that every early return inside arrives at the one cleanup below, with
  // `ossel` already destroyed. The hold is moved to the outer variable and so outlives it, until
  // begin_at returns.
  auto shipped = [&]() -> TarnelResult<std::pair<cas::Hash32, std::uint64_t>> {
    Ossel ossel = TARNEL_TRY(Ossel::open_shared_store(folder, address));
    auto held = ossel.store().hold();
    if (!held) return std::unexpected(TarnelError::from(std::move(held.error())));
    hold = std::move(*held);
    return store_and_ship(ossel, folder, address, allowed);
  }();
  if (!shipped) {
    if (!had_state) undo_folder(folder, false);
    // A failure to remove the file is dropped, so that the caller gets the error that stopped the
    // shipping.
    std::error_code ignored;
    if (wrote_ignore) fs::remove(folder / ".gitignore", ignored);
    return std::unexpected(std::move(shipped.error()));
  }

  // The version is on the server by now, so an error from here on is returned without undoing the
  // folder.
  Ossel fresh = TARNEL_TRY(Ossel::open_shared_store(folder, address));
  TARNEL_TRY(save_start_state(fresh, folder, shipped->first, state));
  TARNEL_TRY(tarnel::ossel::write_head(folder, address));
  return JoinSummary{folder, std::nullopt, shipped->second, std::nullopt, true};
}

}  // namespace tarnel::verbs::ossel::join
