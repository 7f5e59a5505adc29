/*
 * Clears up after a process killed during a lay, when the folder is next opened. Temporary files
 * go first, each judged by the process id in its own name, and then the moving record decides the
 * rest: none means nothing to do, an unreadable or finished one is cleared, any other is handed to
 * the roll back with the journal.
 */
#include "ossel/lay/recover.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "hosted/busy.h"
#include "ossel/commit.h"
#include "ossel/lay/moving.h"
#include "platform/file_status.h"
#include "platform/processes.h"

namespace tarnel::ossel {
namespace {

// The process id in a temporary name ".<base>.<pid>.<counter>.<random>.tmp",
// the form every file of `.tarnel` is written through; nothing for any
// other name.
std::optional<pid_t> writer_of(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kEnd)) return std::nullopt;
  // Of the bare name ".tmp" the length wraps round to npos and leaves "tmp", which the search for
  // a dot then refuses.
  std::string_view rest = name.substr(1, name.size() - 1 - kEnd.size());
  std::array<std::string_view, 3> numbers;  // the random number, counter and pid
  // Cut from the right, since the base may hold dots itself: ".a.b.412.7.x9.tmp" gives "x9", "7"
  // and "412", and leaves "a.b".
  for (std::string_view& number : numbers) {
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    number = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
  }
  const auto decimal = [](std::string_view digits) {
    return !digits.empty() &&
           std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (numbers[0].empty() || !decimal(numbers[1]) || !decimal(numbers[2])) return std::nullopt;
  pid_t pid = 0;
  const std::string_view digits = numbers[2];
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // A number too large for pid_t is refused here, and so is zero, which names no single process.
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The whole list is read before the caller removes anything, so no listing is open on a folder
// while it changes. A folder that cannot be opened gives no names.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  auto listing = platform::FolderListing::open(folder);
  if (!listing) return names;
  for (auto next = listing->next(); next && !next->empty(); next = listing->next())
    names.emplace_back(*next);
  return names;
}

void remove_dead_temp_files_in(const std::filesystem::path& folder) {
  for (const std::string& name : names_in(folder)) {
    const std::optional<pid_t> writer = writer_of(name);
    // This process may be writing its own files now. An id since reused by another process keeps
    // the file until a later call.
    if (!writer || *writer == ::getpid() || platform::process_exists(*writer)) continue;
    std::error_code ignored;
    std::filesystem::remove(folder / name, ignored);
  }
}

}  // namespace

void remove_dead_temp_files(const Ossel& ossel) {
  remove_dead_temp_files_in(ossel.folder() / ".tarnel");
  // The commit cache is written the same way, one folder per first two
  // digits of the ids.
  const std::filesystem::path cache =
      commit_cache_path(ossel.store().root(), cas::Hash32{}).parent_path().parent_path();
  for (const std::string& name : names_in(cache)) remove_dead_temp_files_in(cache / name);
}

TarnelResult<void> recover_from_cut_lay(Ossel& ossel, Journal& journal,
                                        const cas::Hash32& tip_root) {
  remove_dead_temp_files(ossel);
  std::error_code error;
  // The status is of the entry itself, so a link that leads nowhere still counts as a record and
  // is dealt with.
  if (!std::filesystem::exists(std::filesystem::symlink_status(Moving::path(ossel), error)))
    return {};
  const std::optional<Moving> record = read_state_file(ossel);
  if (!record || hosted::lay_was_finished(journal.base(), tip_root, record->from, record->to)) {
    Moving::clear(ossel);
    return {};
  }
  return ossel.roll_back(journal, *record);
}

}  // namespace tarnel::ossel
