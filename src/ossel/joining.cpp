/*
 * Keeps the mark of a join in head's own form, through the reader and writer of head.h. Reading
 * the mark turns each failure into "no mark", while writing and clearing report theirs.
 */
#include "ossel/joining.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

#include "ossel/head.h"
#include "platform/file_status.h"
#include "platform/sync.h"

namespace tarnel::ossel {
namespace {

bool regular_file_at(const std::filesystem::path& path) {
  auto status = platform::status_no_follow(path);
  return status && status->kind == platform::EntryKind::File;
}

}  // namespace

std::filesystem::path joining_path(const std::filesystem::path& folder) {
  return folder / ".tarnel" / "joining";
}

TarnelResult<void> write_joining_mark(const std::filesystem::path& folder,
                                      const tolva_client::Address& game) {
  return write_game_file(folder, joining_path(folder), game);
}

std::optional<tolva_client::Address> joining_mark(const std::filesystem::path& folder) {
  // A link or a folder in the mark's place counts as no mark and is not read.
  if (!regular_file_at(joining_path(folder))) return std::nullopt;
  auto game = read_game_file(joining_path(folder));
  if (!game) return std::nullopt;
  return std::move(*game);
}

TarnelResult<void> clear_joining_mark(const std::filesystem::path& folder) {
  // With the mark already gone the flush below still runs, as an earlier call may have removed it
  // and then failed to flush.
  if (::unlink(joining_path(folder).c_str()) != 0 && errno != ENOENT)
    return std::unexpected(TarnelError::from(std::error_code(errno, std::generic_category())));
  // Flushed, so that a finished join is not taken for one cut short after
  // a power loss.
  if (auto synced = platform::sync_folder(folder / ".tarnel"); synced)
    return std::unexpected(TarnelError::from(synced));
  return {};
}

std::optional<std::filesystem::path> find_unfinished_join(const std::filesystem::path& path) {
  std::filesystem::path folder = path;
  while (!folder.empty()) {
    // Head is tested before the mark: a folder with both is already a game, and a game nearer than
    // a mark ends the search.
    if (regular_file_at(head_path(folder))) return std::nullopt;
    if (regular_file_at(joining_path(folder))) return folder;
    std::filesystem::path parent = folder.parent_path();
    if (parent == folder) break;
    folder = std::move(parent);
  }
  return std::nullopt;
}

}  // namespace tarnel::ossel
