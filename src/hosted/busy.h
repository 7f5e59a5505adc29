#pragma once
// The busy lock of a hosted game folder and the checks made while opening
// it. Every operation on a hosted game takes the lock first and lets it go
// last, so operations on one folder, from this process or another (the
// command line, the window's background work, an agent), run one after the
// other. The lock is advisory: a person editing files is not held back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "cas/hash32.h"
#include "error/error.h"
#include "platform/file_lock.h"
#include "workspace/keep/needs.h"

namespace tarnel::hosted {

// `.tarnel/busy` in the game folder. Its content is never read or written.
std::filesystem::path busy_path(const std::filesystem::path& game_folder);

// Takes the folder's busy lock exclusively, waiting without a time-out while
// another operation holds it. The file is created (0666 before the umask)
// when missing, never removed; a missing state folder is not created and
// fails with the I/O error. The lock lasts as long as the handle.
TarnelResult<platform::FileLock> lock_busy_file(const std::filesystem::path& game_folder);

// A keep record this many seconds old or younger is fresh.
inline constexpr std::uint64_t kKeepRecordFreshSecs = 86399;

// Whether the folder's keep record needs no refreshing: it was read and is
// less than a day old (a record written "in the future" counts as new).
bool keep_record_is_fresh(const std::optional<workspace::keep::Needs>& record,
                          std::uint64_t now_secs);

// Reads the folder's keep record from the store under `store_root` and, when
// there is none, it cannot be read or it is a day old or older, calls
// `refresh` to make and store it anew, giving back its error.
TarnelResult<void> read_needs(const std::filesystem::path& store_root,
                              const std::filesystem::path& game_folder, std::uint64_t now_secs,
                              const std::function<TarnelResult<void>()>& refresh);

// Whether a lay that left its record behind had finished, so that only the
// record is left to clear: the journal stands on the tree of the folder's
// commit (`commit_tree`), and that tree is not the record's first tree, or
// it is and the record's list of trees ends with it. Otherwise the folder
// must be rolled back before it is used: a lay killed half way leaves the
// journal on its first tree, which is still the commit's.
bool lay_was_finished(const cas::Hash32& journal_base, const cas::Hash32& commit_tree,
                      const cas::Hash32& record_first_tree,
                      std::span<const cas::Hash32> record_trees);

}  // namespace tarnel::hosted
