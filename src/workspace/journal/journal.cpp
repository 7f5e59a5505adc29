/*
 * Holds the entries, locks and touched paths of one game folder and carries them between memory
 * and disk. Loading hands the bytes read to decode_kept as a shared buffer, because the file paths
 * stay views of it; save runs the other way, through encode. record stamps an entry and marks it
 * racy against the clock, and differs later relies on that mark before it believes the stamp.
 */
#include "workspace/journal/journal.h"

#include <fcntl.h>

#include <chrono>
#include <limits>

#include "platform/bytes.h"
#include "platform/file_io.h"
#include "platform/try.h"
#include "text/text.h"
#include "workspace/atomic_write.h"
#include "workspace/journal/journal_format.h"
#include "workspace/path_rules.h"

namespace tarnel::workspace::journal {
namespace {

constexpr std::int64_t kSecondNs = 1000000000;
constexpr std::int64_t kFineWindowNs = 50000000;      // 50 ms
constexpr std::int64_t kCoarseWindowNs = 2000000000;  // 2 s

std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Subtraction overflows only when the signs differ, so the sign of b alone tells which end was
// passed: 0 minus the smallest value gives the largest.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

std::int64_t wall_clock_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<std::int64_t>(ns) : 0;
}

// A time of 1,500,000,000 leaves a remainder and gets 50 ms; 3,000,000,000 leaves none and gets 2
// s.
std::int64_t racy_window_ns(std::int64_t modified_ns) {
  return modified_ns % kSecondNs != 0 ? kFineWindowNs : kCoarseWindowNs;
}

// A file stamped at 3,000,000,000 is racy at 4,500,000,000 but no longer at 5,000,000,000, where
// the difference equals the window. A time ahead of the clock gives a negative difference and so
// counts as racy too.
bool is_racy(std::int64_t modified_ns, std::int64_t now_ns) {
  return saturating_sub(now_ns, modified_ns) < racy_window_ns(modified_ns);
}

std::filesystem::path journal_path(const std::filesystem::path& folder) {
  return folder / ".tarnel" / "journal";
}

Journal::Journal(std::filesystem::path folder, const cas::Hash32& base)
    : folder_(std::move(folder)), base_(base) {}

WorkspaceResult<Journal> Journal::load(const std::filesystem::path& folder) {
  return load_file(folder, journal_path(folder));
}

WorkspaceResult<Journal> Journal::load_file(const std::filesystem::path& folder,
                                            const std::filesystem::path& file) {
  platform::UniqueFd fd(platform::open_retrying(file, O_RDONLY));
  if (!fd.valid()) return std::unexpected(WorkspaceError::from_io(platform::last_error()));
  platform::Bytes bytes;
  // One byte past the limit is enough to tell a journal that is too long.
  if (std::error_code error = platform::read_up_to(fd.get(), format::kMaxJournalLen + 1, bytes))
    return std::unexpected(WorkspaceError::from_io(error));
  return decode_kept(folder, std::make_shared<const platform::Bytes>(std::move(bytes)));
}

WorkspaceResult<void> Journal::save(bool sync) const {
  std::error_code error;
  std::filesystem::create_directories(folder_ / ".tarnel", error);
  if (error) return std::unexpected(WorkspaceError::from_io(error));
  TARNEL_TRY(write_file_atomically(journal_path(folder_), encode(), sync));
  return {};
}

WorkspaceResult<void> Journal::record(std::string_view path, const cas::FileSpec& spec,
                                      const Stamp& stamp) {
  const std::string checked = TARNEL_TRY(safe_path(path));
  Entry entry{stamp, spec, 0};
  // Only the kMarkKept bits outlive a new record; the racy bit is judged afresh from the new
  // stamp.
  if (auto old = files_.find(checked); old != files_.end()) entry.mark = old->second.mark & kMarkKept;
  if (is_racy(stamp.modified_ns, clock_())) entry.mark |= kMarkRacy;
  files_.insert_or_assign(checked, entry);
  recorded_.insert(checked);
  touched_folders_.emplace(folder_of(checked));
  return {};
}

WorkspaceResult<void> Journal::record_from_disk(std::string_view path, const cas::FileSpec& spec) {
  const std::string checked = TARNEL_TRY(safe_path(path));
  const platform::FileStatus status = TARNEL_TRY(platform::status_no_follow(folder_ / checked));
  return record(checked, spec, Stamp::of(status));
}

std::optional<Entry> Journal::forget(std::string_view path) {
  // Before the entry goes: the path may be a view of the journal's own text.
  if (!files_.contains(path)) return std::nullopt;
  // The path stays in recorded_ if it was recorded earlier; only its entry goes.
  touched_folders_.emplace(folder_of(path));
  return files_.extract(path);
}

bool Journal::differs(const Entry& entry, const platform::FileStatus& status) {
  // A racy stamp cannot rule out a later write that kept the same time, so matching fields prove
  // nothing here.
  if (entry.racy()) return true;
  if (status.kind != platform::EntryKind::File) return true;
  if (status.inode != entry.stamp.inode) return true;
  if (status.modified_ns != entry.stamp.modified_ns) return true;
  if (status.size != entry.stamp.size) return true;
  // Only whether some execute bit is set counts: 0755 and 0744 are alike, 0644 is not.
  const bool spec_executable = (entry.spec.mode & 0111) != 0;
  return status.any_execute_bit() != spec_executable;
}

WorkspaceResult<void> Journal::add_lock(std::string_view target) {
  // Without a "#", find gives npos and the whole target is the path; "maps/a#door" gives "maps/a".
  const std::string_view path = target.substr(0, target.find('#'));
  if (target.size() > format::kMaxTextLen || !text::is_utf8(target) || !safe_path(path))
    return std::unexpected(WorkspaceError::bad_path(text::utf8_lossy(target)));
  // Adding a lock that is already held succeeds and changes nothing.
  locks_.emplace(target);
  return {};
}

bool Journal::remove_lock(std::string_view target) {
  auto found = locks_.find(std::string(target));
  if (found == locks_.end()) return false;
  locks_.erase(found);
  return true;
}

// Each path is copied into a string of its own, so the list can outlive the journal.
std::vector<std::pair<std::string, Entry>> Journal::entries() const {
  return {files_.begin(), files_.end()};
}

}  // namespace tarnel::workspace::journal
