#include "verbs/ossel/join/join_at.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ossel/blocks.h"
#include "ossel/head.h"
#include "ossel/joining.h"
#include "ossel/local.h"
#include "ossel/state_reset.h"
#include "platform/file_kind.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "tree/error.h"
#include "tree/prolly_tree.h"
#include "workspace/error.h"
#include "workspace/journal/journal.h"
#include "workspace/vfs/workspace.h"

namespace tarnel::verbs::ossel::join {
namespace {

namespace fs = std::filesystem;
using tarnel::ossel::Ossel;

TarnelError io_error() {
  return TarnelError::from(std::error_code(errno, std::generic_category()));
}

// Only names an empty folder may hold are left (macOS's own, Thumbs.db,
// desktop.ini); each goes as a file, and anything that is not one ends the
// join. Over a join cut short, its `.tarnel` and the empty folders it made
// stay, to be written again.
TarnelResult<void> remove_leftovers(const fs::path& folder, bool over_unfinished) {
  std::error_code failed;
  for (fs::directory_iterator entry(folder, failed); !failed && entry != fs::directory_iterator();
       entry.increment(failed)) {
    if (over_unfinished) {
      auto status = platform::status_no_follow(entry->path());
      if (status && status->kind == platform::EntryKind::Folder) continue;
    }
    if (::unlink(entry->path().c_str()) != 0) return std::unexpected(io_error());
  }
  if (failed) return std::unexpected(TarnelError::from(failed));
  return {};
}

// What a join cut short left in `.tarnel` but its mark: written afresh, the
// state must not keep a half-written file of the last try.
TarnelResult<void> clear_unfinished_state(const fs::path& folder) {
  return tarnel::ossel::clear_state_but(folder,
                                        tarnel::ossel::joining_path(folder).filename().string());
}

TarnelResult<std::uint64_t> entries_in(Ossel& ossel, const cas::Hash32& root) {
  tarnel::ossel::Blocks blocks(ossel);
  auto count = tree::ProllyTree(blocks, tree::kTreeLayout).count(root);
  if (!count) return std::unexpected(TarnelError::from(std::move(count.error())));
  return *count;
}

// The folders of the version, and a journal on its tree that lists no file
// yet. Folders already there (made by a try cut short) are taken as made.
TarnelResult<void> set_up_working_copy(Ossel& ossel, const fs::path& folder,
                                       const cas::Hash32& root) {
  tarnel::ossel::Blocks blocks(ossel);
  auto folders = workspace::vfs::TreeProvider(blocks, root, std::nullopt).folders();
  if (!folders) return std::unexpected(TarnelError::from(std::move(folders.error())));
  for (const std::string& path : *folders) {
    if (::mkdir((folder / path).c_str(), 0777) == 0) continue;
    const TarnelError failed = io_error();
    auto status = platform::status_no_follow(folder / path);
    if (!status || status->kind != platform::EntryKind::Folder) return std::unexpected(failed);
  }
  auto saved = workspace::journal::Journal(folder, root).save(false);
  if (!saved) return std::unexpected(TarnelError::from(std::move(saved.error())));
  return {};
}

// The mark goes first and `head` last: a kill between them leaves a folder
// that names the game it was joining and is not a game yet.
TarnelResult<std::uint64_t> lay_out_folder(Ossel& ossel, const fs::path& folder,
                                           const tolva_client::Address& address,
                                           const tolva_client::State& state,
                                           const cas::Hash32& main, bool over_unfinished) {
  const cas::Hash32 root = TARNEL_TRY(ossel.tree_root_of(main));
  TARNEL_TRY(ossel.bring_under_one(root));
  TARNEL_TRY(remove_leftovers(folder, over_unfinished));
  if (over_unfinished) TARNEL_TRY(clear_unfinished_state(folder));
  TARNEL_TRY(tarnel::ossel::write_joining_mark(folder, address));
  TARNEL_TRY(set_up_working_copy(ossel, folder, root));
  TARNEL_TRY(save_start_state(ossel, folder, main, state));
  TARNEL_TRY(tarnel::ossel::write_head(folder, address));
  return entries_in(ossel, root);
}

// Empty folders below `folder`, deepest first; a folder with anything in it
// stays, and so do its parents.
void remove_empty_folders(const fs::path& folder) {
  std::error_code failed;
  for (fs::directory_iterator entry(folder, failed); !failed && entry != fs::directory_iterator();
       entry.increment(failed)) {
    auto status = platform::status_no_follow(entry->path());
    if (!status || status->kind != platform::EntryKind::Folder) continue;
    remove_empty_folders(entry->path());
    (void)::rmdir(entry->path().c_str());
  }
}

}  // namespace

void undo_folder(const fs::path& folder, bool whole) {
  std::error_code ignored;
  fs::remove_all(whole ? folder : folder / ".tarnel", ignored);
}

TarnelResult<void> save_start_state(Ossel& ossel, const fs::path& folder,
                                    const cas::Hash32& version, const tolva_client::State& state) {
  const cas::Hash32 root = TARNEL_TRY(ossel.tree_root_of(version));
  tarnel::ossel::Local local;
  local.main = version;
  local.at = version;
  TARNEL_TRY(ossel.save_state(local, root));
  return tarnel::ossel::Local::write_seen(folder, state);
}

TarnelResult<JoinSummary> join_at(const fs::path& folder, const tolva_client::Address& address,
                                  const tolva_client::State& state, const cas::Hash32& main,
                                  bool over_unfinished) {
  const bool existed = platform::has_entry(folder);
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return std::unexpected(TarnelError::from(made));
  Ossel ossel = TARNEL_TRY(Ossel::open_shared_store(folder, address));
  auto files = lay_out_folder(ossel, folder, address, state, main, over_unfinished);
  if (!files) {
    // A try over a join cut short leaves its mark, for the next to carry on.
    if (!over_unfinished) {
      undo_folder(folder, !existed);
      // The folder held no folder of its own before the join: those there
      // now are the join's.
      if (existed) remove_empty_folders(folder);
    }
    return std::unexpected(std::move(files.error()));
  }
  JoinSummary summary{folder, std::nullopt, *files, std::nullopt, false};
  summary.carried_on = over_unfinished;
  return summary;
}

}  // namespace tarnel::verbs::ossel::join
