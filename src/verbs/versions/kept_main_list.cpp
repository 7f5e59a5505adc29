/*
 * Stores the output of a log run in a file under git's folder and hands it back while its key
 * still holds. The constructor works out the record's name from the run and main's commit on disk
 * and reads the bytes without judging them; found() later holds them against the key made from
 * git's answers. After a fresh log, keep() takes the watch() results from before and after it and
 * writes only if they agree. Everything hangs on run_: while it is empty, no record is read, found
 * or written.
 */
#include "verbs/versions/kept_main_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "context/kept_key.h"
#include "git/object_id.h"
#include "platform/atomic_file.h"
#include "text/text.h"

namespace tarnel::verbs::versions {
namespace {

// Logs of 60 versions are a few kilobytes.
constexpr std::size_t kLargestKeptList = std::size_t{16} << 20;
constexpr std::size_t kLongestLooseRef = 256;

// The record's name: the run and main's commit on disk. The remote's other
// refs are left out, so that a teammate's push, which moves them but not
// main, still finds the record; whether it stands is for git's answers.
std::string record_name(const WalkKey& run, const KeptMainList::Watch& disk) {
  // Needs `disk.main_commit` to be set; the constructor and keep() both check it before they call.
  return context::kept::hex_digest(walk_key(run, *disk.main_commit, {}).text);
}

WalkKey full_key(const WalkKey& run, const MainListSeen& seen) {
  // Replacements and settings are in the key but not in the file's name, so a change in either
  // finds the same file, fails the comparison in found() and is overwritten by the next keep() for
  // that run and commit.
  return walk_key(run, seen.main_commit + "\n" + seen.replacements, seen.settings);
}

void remove_oldest_lists(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // An entry whose time cannot be read is neither counted nor removed.
    auto when = entry.last_write_time(error);
    if (!error) kept.emplace_back(when, entry.path());
  }
  if (kept.size() <= kKeptMainLists) return;
  std::ranges::sort(kept);
  // Sorted by write time, then path, the oldest come first. With 66 files, i + 64 < 66 holds for 0
  // and 1, so two are removed and 64 stay.
  for (std::size_t i = 0; i + kKeptMainLists < kept.size(); ++i) std::filesystem::remove(kept[i].second, error);
}

std::optional<std::string> id_line(std::string_view line) {
  if (!git::is_object_id(line)) return std::nullopt;
  return std::string(line);
}

std::optional<std::string> packed_ref(const std::filesystem::path& common, std::string_view ref) {
  std::optional<std::string> packed = context::kept::read_bounded(common / "packed-refs", kLargestPackedRefs);
  if (!packed) return std::nullopt;
  for (std::string_view line : text::split(*packed, '\n')) {
    std::size_t blank = line.find(' ');
    // The "#" header can hold a blank too, and a "^" line gives the peeled id of the tag above it,
    // not a ref.
    if (blank == std::string_view::npos || line.starts_with('#') || line.starts_with('^')) continue;
    if (line.substr(blank + 1) == ref) return id_line(line.substr(0, blank));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ref_on_disk(const std::filesystem::path& common, std::string_view ref) {
  struct stat info {};
  if (::lstat((common / "reftable").c_str(), &info) == 0) return std::nullopt;
  const std::filesystem::path loose = common / ref;
  if (::lstat(loose.c_str(), &info) != 0) {
    // Any other error leaves open whether a loose ref exists, and the packed line could then be
    // out of date, so there is no answer.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    return packed_ref(common, ref);
  }
  std::optional<std::string> bytes = context::kept::read_bounded(loose, kLongestLooseRef);
  if (!bytes || !bytes->ends_with('\n')) return std::nullopt;
  return id_line(std::string_view(*bytes).substr(0, bytes->size() - 1));
}

std::string replacement_lines(const std::vector<std::string>& listing) {
  std::string lines;
  for (const std::string& line : listing) {
    if (line.starts_with("refs/replace/")) lines += line + "\n";
  }
  return lines;
}

KeptMainList::KeptMainList(const context::Context& context, const git::Args& args, const git::RunOptions& options)
    : context_(&context), folder_(context.git_folder / "tarnel-lists") {
  const std::string remote_prefix = "refs/remotes/" + context.remote + "/";
  if (!context.has_remote || !context.main_ref.starts_with(remote_prefix)) return;
  // A remote named as a pattern has no folder of refs of its own to sum.
  if (context.remote.find_first_of("*?[\\") != std::string::npos) return;
  run_ = run_key(context, args, options);
  if (!run_) return;
  const Watch disk = watch();
  if (disk.refs && disk.main_commit)
    found_ = context::kept::read_bounded(folder_ / record_name(*run_, disk), kLargestKeptList + 1024);
}

std::optional<std::string> KeptMainList::found(const MainListSeen& seen) const {
  if (!found_ || !run_) return std::nullopt;
  return read_walk_record(*found_, full_key(*run_, seen));
}

KeptMainList::Watch KeptMainList::watch() const {
  if (!run_) return {};
  return Watch{refs_on_disk(*context_), ref_on_disk(context_->common_git_folder, context_->main_ref)};
}

void KeptMainList::keep(const MainListSeen& seen, const Watch& before, const Watch& after, std::string_view log) const {
  if (!run_ || log.size() > kLargestKeptList || !before.refs || !before.main_commit) return;
  // `before.refs` is known to be set, so equality also proves that the second watch could read the
  // refs. The last test ties the commit in the file's name, taken from disk, to the one in the
  // key, taken from git.
  if (before.refs != after.refs || before.main_commit != after.main_commit || *before.main_commit != seen.main_commit) {
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return;
  // Not flushed: a record lost in a crash is run again.
  platform::ReplaceOptions options;
  options.sync = false;
  if (platform::write_replacing(folder_ / record_name(*run_, before), walk_record(full_key(*run_, seen), log),
                                platform::hidden_random_temp_name, options)) {
    remove_oldest_lists(folder_);
  }
}

}  // namespace tarnel::verbs::versions
