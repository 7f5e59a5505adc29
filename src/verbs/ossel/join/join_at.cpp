#include "verbs/ossel/join/join_at.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ossel/blocks.h"
#include "ossel/head.h"
#include "ossel/local.h"
#include "platform/file_kind.h"
#include "platform/try.h"
#include "tree/error.h"
#include "tree/prolly_tree.h"
#include "workspace/error.h"
#include "workspace/vfs/workspace.h"

namespace tarnel::verbs::ossel::join {
namespace {

namespace fs = std::filesystem;
using tarnel::ossel::Ossel;

// Only names an empty folder may hold are left (macOS's own, Thumbs.db,
// desktop.ini); each goes as a file, and anything that is not one ends the
// join.
TarnelResult<void> remove_leftovers(const fs::path& folder) {
  std::error_code failed;
  for (fs::directory_iterator entry(folder, failed); !failed && entry != fs::directory_iterator();
       entry.increment(failed)) {
    if (::unlink(entry->path().c_str()) != 0)
      return std::unexpected(TarnelError::from(std::error_code(errno, std::generic_category())));
  }
  if (failed) return std::unexpected(TarnelError::from(failed));
  return {};
}

TarnelResult<std::uint64_t> entries_in(Ossel& ossel, const cas::Hash32& root) {
  tarnel::ossel::Blocks blocks(ossel);
  auto count = tree::ProllyTree(blocks, tree::kTreeLayout).count(root);
  if (!count) return std::unexpected(TarnelError::from(std::move(count.error())));
  return *count;
}

TarnelResult<std::uint64_t> lay_out_folder(Ossel& ossel, const fs::path& folder,
                                           const tolva_client::Address& address, const tolva_client::State& state,
                                           const cas::Hash32& main) {
  const cas::Hash32 root = TARNEL_TRY(ossel.tree_root_of(main));
  TARNEL_TRY(ossel.bring_under_one(root));
  TARNEL_TRY(remove_leftovers(folder));
  tarnel::ossel::Blocks blocks(ossel);
  auto spawned = workspace::vfs::Workspace::spawn_with(static_cast<std::uint8_t>(workspace::vfs::Showing::Folder),
                                                       blocks, root, folder, std::nullopt);
  if (!spawned) return std::unexpected(TarnelError::from(std::move(spawned.error())));
  TARNEL_TRY(save_start_state(ossel, folder, main, state));
  TARNEL_TRY(tarnel::ossel::write_head(folder, address));
  return entries_in(ossel, root);
}

}  // namespace

void undo_folder(const fs::path& folder, bool whole) {
  std::error_code ignored;
  fs::remove_all(whole ? folder : folder / ".tarnel", ignored);
}

TarnelResult<void> save_start_state(Ossel& ossel, const fs::path& folder, const cas::Hash32& version,
                                    const tolva_client::State& state) {
  const cas::Hash32 root = TARNEL_TRY(ossel.tree_root_of(version));
  tarnel::ossel::Local local;
  local.main = version;
  local.at = version;
  TARNEL_TRY(ossel.save_state(local, root));
  return tarnel::ossel::Local::write_seen(folder, state);
}

TarnelResult<JoinSummary> join_at(const fs::path& folder, const tolva_client::Address& address,
                                  const tolva_client::State& state, const cas::Hash32& main) {
  const bool existed = platform::has_entry(folder);
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return std::unexpected(TarnelError::from(made));
  Ossel ossel = TARNEL_TRY(Ossel::open_shared_store(folder, address));
  auto files = lay_out_folder(ossel, folder, address, state, main);
  if (!files) {
    undo_folder(folder, !existed);
    return std::unexpected(std::move(files.error()));
  }
  return JoinSummary{folder, std::nullopt, *files, std::nullopt, false};
}

}  // namespace tarnel::verbs::ossel::join
