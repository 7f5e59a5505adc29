/*
 * Writes, reads and removes the file that names the game being moved. It goes through ossel's own
 * reader and writer of game files, and migrate compares the address it yields with that of its
 * link to tell a resumed move from a game that is already taken.
 */
#include "verbs/ossel/migrate/migrating_mark.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ossel/head.h"
#include "platform/file_status.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

std::filesystem::path mark_path(const std::filesystem::path& folder) {
  return folder / ".tarnel" / kMigratingMark;
}

}  // namespace

TarnelResult<void> write_migrating_mark(const std::filesystem::path& folder,
                                        const tolva_client::Address& game) {
  return tarnel::ossel::write_game_file(folder, mark_path(folder), game);
}

std::optional<tolva_client::Address> migrating_mark(const std::filesystem::path& folder) {
  // The path is checked without following links, so a link or a folder of that name counts as no
  // mark.
  auto status = platform::status_no_follow(mark_path(folder));
  if (!status || status->kind != platform::EntryKind::File) return std::nullopt;
  auto game = tarnel::ossel::read_game_file(mark_path(folder));
  if (!game) return std::nullopt;
  return std::move(*game);
}

TarnelResult<void> clear_migrating_mark(const std::filesystem::path& folder) {
  if (::unlink(mark_path(folder).c_str()) != 0 && errno != ENOENT)
    return std::unexpected(TarnelError::from(std::error_code(errno, std::generic_category())));
  return {};
}

}  // namespace tarnel::verbs::ossel::migrate
