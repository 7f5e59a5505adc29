/*
 * Keeps the log of a git walk on disk under a key made from everything the run depends on. run_key
 * sums up the command, walk_key adds refs and settings to it, and the digest of the whole names
 * the file that keep_walk writes and kept_walk reads. A second small file, named by the run's
 * digest alone, remembers how the ref files on disk looked. Both kinds lie in one folder and are
 * told apart by the suffix, also when the oldest are removed.
 */
#include "verbs/versions/walk_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "context/kept_key.h"
#include "platform/atomic_file.h"
#include "platform/bytes.h"
#include "platform/file_io.h"

extern char** environ;

namespace tarnel::verbs::versions {
namespace {

constexpr std::string_view kMagic = "tarnel-walk 1\n";
// The length of a hex_digest text; both readers below find their fields by it.
constexpr std::size_t kDigestHex = 64;

// lstat does not follow links, so a link that leads nowhere still counts as an entry.
bool has_entry(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// What git may see as other parents than the commits name.
bool parents_may_be_replaced(const context::Context& context) {
  // A variable that is set counts even when its value is empty.
  for (const char* variable : {"GIT_REPLACE_REF_BASE", "GIT_GRAFT_FILE", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR", "GIT_DIR"}) {
    if (std::getenv(variable)) return true;
  }
  const std::filesystem::path& common = context.common_git_folder;
  return has_entry(common / "shallow") || has_entry(common / "info" / "grafts") ||
         has_entry(context.git_folder / "shallow");
}

// Sorted, so that the same variables in another order give the same key.
std::vector<std::string> git_environment() {
  std::vector<std::string> found;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, "GIT_", 4) == 0) found.emplace_back(*entry);
  }
  std::ranges::sort(found);
  return found;
}

// The program's file as it is now: a git installed over it is another key.
std::optional<std::string> program_identity(const std::filesystem::path& program) {
  // stat follows links, so a link to git is known by the file it leads to.
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0) return std::nullopt;
  return program.string() + " " + std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_ino);
}

constexpr std::string_view kSeenSuffix = ".refs";
constexpr std::string_view kSeenMagic = "tarnel-walk-refs 1\n";

bool is_seen_file(const std::filesystem::path& path) { return path.filename().string().ends_with(kSeenSuffix); }

// Records and refs seen are bounded each on their own, so that neither
// crowds the other out.
void remove_oldest(const std::filesystem::path& folder, bool seen_files) {
  std::error_code error;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (is_seen_file(entry.path()) != seen_files) continue;
    // An entry whose time cannot be read is neither counted nor removed.
    auto when = entry.last_write_time(error);
    if (!error) kept.emplace_back(when, entry.path());
  }
  if (kept.size() <= kKeptWalks) return;
  std::ranges::sort(kept);
  // With 34 files kept and a limit of 32, indexes 0 and 1 go, the two oldest.
  for (std::size_t i = 0; i + kKeptWalks < kept.size(); ++i) std::filesystem::remove(kept[i].second, error);
}

// A missing file adds its path and "none", so the sum changes when the file appears or goes away.
void add_file_state(std::string& sum, const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    context::kept::add(sum, path.string() + " none");
    return;
  }
  context::kept::add(sum, path.string() + " " + std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
               std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " +
               std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec));
}

// The folder and everything under it, in name order; false when the folder
// could not be read whole, so that no sum stands for a listing cut short.
bool add_tree_state(std::string& sum, const std::filesystem::path& folder) {
  add_file_state(sum, folder);
  std::error_code error;
  std::vector<std::filesystem::path> paths;
  std::filesystem::recursive_directory_iterator entries(folder, error);
  // A folder that does not exist has been read whole: its absence is already in the sum from the
  // line above.
  if (error) return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
  for (; entries != std::filesystem::recursive_directory_iterator(); entries.increment(error)) {
    if (error) return false;
    paths.push_back(entries->path());
  }
  // A failed increment makes the iterator the end one, which leaves the loop before the check
  // inside it runs, so the error is looked at again here.
  if (error) return false;
  // Directory order is unspecified; without sorting, the same files could give different sums.
  std::ranges::sort(paths);
  for (const std::filesystem::path& path : paths) add_file_state(sum, path);
  return true;
}

// The refs and settings have no part in the name, so a later walk of the same run replaces what
// was remembered.
std::filesystem::path seen_path(const std::filesystem::path& folder, const WalkKey& run) {
  return folder / (context::kept::hex_digest(run.text) + std::string(kSeenSuffix));
}

}  // namespace

std::optional<WalkKey> run_key(const context::Context& context, const git::Args& walk,
                               const git::RunOptions& options) {
  if (context.git_folder.empty() || parents_may_be_replaced(context)) return std::nullopt;
  process::Command command = context.git.command(walk, options);
  std::optional<std::string> program = program_identity(command.program);
  if (!program) return std::nullopt;
  WalkKey key;
  context::kept::add(key.text, *program);
  for (const std::string& arg : command.args) context::kept::add(key.text, arg);
  context::kept::add(key.text, command.folder ? command.folder->string() : std::string());
  // A variable without a value goes in as its bare name and one with an empty value as "NAME=", so
  // the two give different keys.
  for (const auto& [name, value] : command.env) context::kept::add(key.text, name + (value ? "=" + *value : std::string()));
  for (const std::string& variable : git_environment()) context::kept::add(key.text, variable);
  return key;
}

// Works on a copy, so one run key can be joined with other refs or settings later. The order of
// the two additions is part of the key.
WalkKey walk_key(const WalkKey& run, std::string_view refs, std::string_view settings) {
  WalkKey key = run;
  context::kept::add(key.text, refs);
  context::kept::add(key.text, settings);
  return key;
}

std::optional<WalkKey> walk_key(const context::Context& context, const git::Args& walk,
                                const git::RunOptions& options, std::string_view refs, std::string_view settings) {
  std::optional<WalkKey> run = run_key(context, walk, options);
  if (!run) return std::nullopt;
  return walk_key(*run, refs, settings);
}

// Covers the ways git stores refs: packed in one file, loose under refs, or in reftables, whose
// tables.list names the tables in use. A folder that could not be read whole gives nothing instead
// of a partial sum.
std::optional<std::string> refs_on_disk(const context::Context& context) {
  if (context.git_folder.empty() || parents_may_be_replaced(context)) return std::nullopt;
  const std::filesystem::path& common = context.common_git_folder;
  std::string sum;
  add_file_state(sum, common / "packed-refs");
  add_file_state(sum, common / "reftable" / "tables.list");
  if (!add_tree_state(sum, common / "refs" / "remotes" / context.remote) ||
      !add_tree_state(sum, common / "refs" / "replace")) {
    return std::nullopt;
  }
  return context::kept::hex_digest(sum);
}

std::optional<std::string> refs_seen(const std::filesystem::path& folder, const WalkKey& run) {
  auto bytes = context::kept::read_bounded(seen_path(folder, run), kSeenMagic.size() + kDigestHex + 1);
  if (!bytes || !bytes->starts_with(kSeenMagic)) return std::nullopt;
  std::string_view sum = std::string_view(*bytes).substr(kSeenMagic.size());
  // What follows the magic must be 64 lowercase hex digits and one line feed; a file cut short
  // counts as nothing remembered.
  if (sum.size() != kDigestHex + 1 || sum.back() != '\n') return std::nullopt;
  sum.remove_suffix(1);
  if (sum.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return std::string(sum);
}

void keep_refs_seen(const std::filesystem::path& folder, const WalkKey& run, std::string_view refs) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return;
  platform::ReplaceOptions options;
  // Not flushed: losing this file only loses a guess.
  options.sync = false;
  std::string bytes(kSeenMagic);
  bytes += refs;
  bytes += '\n';
  if (platform::write_replacing(seen_path(folder, run), bytes, platform::hidden_random_temp_name, options)) {
    remove_oldest(folder, true);
  }
}

// A file that is not there, like any other failure, is passed over.
void forget_refs_seen(const std::filesystem::path& folder, const WalkKey& run) {
  std::error_code error;
  std::filesystem::remove(seen_path(folder, run), error);
}

std::filesystem::path kept_walks_folder(const context::Context& context) {
  return context.git_folder / "tarnel-walks";
}

// The layout is the magic, the key's digest and the log's size on a line each, then the log,
// directly followed by its own digest and a line feed. For the log "abc" the size line is "3" and
// 68 bytes follow it. read_walk_record takes the fields in this order, so the two must change
// together.
std::string walk_record(const WalkKey& key, std::string_view log) {
  std::string record(kMagic);
  record += context::kept::hex_digest(key.text);
  record += '\n';
  record += std::to_string(log.size());
  record += '\n';
  record += log;
  record += context::kept::hex_digest(log);
  record += '\n';
  return record;
}

std::optional<std::string> read_walk_record(std::string_view bytes, const WalkKey& key) {
  if (!bytes.starts_with(kMagic)) return std::nullopt;
  bytes.remove_prefix(kMagic.size());
  // The length is checked first, so that the byte after the digest can be read.
  if (bytes.size() < kDigestHex + 1 || bytes.substr(0, kDigestHex) != context::kept::hex_digest(key.text) ||
      bytes[kDigestHex] != '\n') {
    return std::nullopt;
  }
  bytes.remove_prefix(kDigestHex + 1);
  std::size_t feed = bytes.find('\n');
  // Twenty digits hold the largest 64-bit number; an empty or longer field is refused before it is
  // parsed.
  if (feed == std::string_view::npos || feed == 0 || feed > 20) return std::nullopt;
  std::size_t size = 0;
  auto [end, error] = std::from_chars(bytes.data(), bytes.data() + feed, size);
  // The number must fill its line: "12x" parses as 12 but ends early and is refused.
  if (error != std::errc() || end != bytes.data() + feed) return std::nullopt;
  bytes.remove_prefix(feed + 1);
  // The log, its digest and the closing line feed, exactly.
  if (bytes.size() < kDigestHex + 1 || size != bytes.size() - kDigestHex - 1) return std::nullopt;
  std::string_view log = bytes.substr(0, size);
  if (bytes.substr(size, kDigestHex) != context::kept::hex_digest(log) || bytes.back() != '\n') return std::nullopt;
  return std::string(log);
}

std::optional<std::string> kept_walk(const std::filesystem::path& folder, const WalkKey& key) {
  // The 256 bytes leave room for what surrounds the log. At the largest size that is 153: 14 for
  // the magic, 65 for the key's digest line, 9 for the size line and 65 for the closing digest and
  // line feed.
  auto bytes = context::kept::read_bounded(folder / context::kept::hex_digest(key.text), kLargestKeptWalk + 256);
  if (!bytes) return std::nullopt;
  return read_walk_record(*bytes, key);
}

void keep_walk(const std::filesystem::path& folder, const WalkKey& key, std::string_view log) {
  // A log over the limit is not kept, and a record already there stays as it is.
  if (log.size() > kLargestKeptWalk) return;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return;
  // Not flushed: a record lost in a crash is walked again.
  platform::ReplaceOptions options;
  options.sync = false;
  if (!platform::write_replacing(folder / context::kept::hex_digest(key.text), walk_record(key, log),
                                 platform::hidden_random_temp_name, options)) {
    return;
  }
  remove_oldest(folder, false);
}

}  // namespace tarnel::verbs::versions
