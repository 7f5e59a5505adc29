/*
 * Holds the lock and the decisions used on opening a hosted game: whether its keep record must be
 * refreshed and whether an interrupted lay had reached its end.
 */
#include "hosted/busy.h"

namespace tarnel::hosted {

std::filesystem::path busy_path(const std::filesystem::path& game_folder) {
  return game_folder / ".tarnel" / "busy";
}

TarnelResult<platform::FileLock> lock_busy_file(const std::filesystem::path& game_folder) {
  auto lock = platform::FileLock::take(busy_path(game_folder), platform::LockMode::Exclusive);
  if (!lock) return std::unexpected(TarnelError::from(lock.error()));
  return std::move(*lock);
}

bool keep_record_is_fresh(const std::optional<workspace::keep::Needs>& record, std::uint64_t now_secs) {
  if (!record) return false;
  // The times are unsigned, so a plain subtraction would wrap for a record from the future:
  // written at 1000 and read at 900, it gets age 0. Age 86399 is still fresh, 86400 is not.
  const std::uint64_t age = now_secs > record->written ? now_secs - record->written : 0;
  return age <= kKeepRecordFreshSecs;
}

TarnelResult<void> read_needs(const std::filesystem::path& store_root,
                              const std::filesystem::path& game_folder, std::uint64_t now_secs,
                              const std::function<TarnelResult<void>()>& refresh) {
  if (keep_record_is_fresh(workspace::keep::Needs::read(store_root, game_folder), now_secs)) return {};
  return refresh();
}

bool lay_was_finished(const cas::Hash32& journal_base, const cas::Hash32& commit_tree,
                      const cas::Hash32& record_first_tree, std::span<const cas::Hash32> record_trees) {
  if (journal_base != commit_tree) return false;
  // When the first tree is also the commit's tree A, the journal alone cannot tell start from end:
  // a list B, A means finished, while B alone or an empty list does not.
  return record_first_tree != commit_tree || (!record_trees.empty() && record_trees.back() == commit_tree);
}

}  // namespace tarnel::hosted
