#include "verbs/versions/kept_refs_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "context/kept_key.h"
#include "platform/atomic_file.h"
#include "platform/try.h"
#include "verbs/versions/teammates.h"
#include "verbs/versions/walk_cache.h"

namespace tarnel::verbs::versions {
namespace {

constexpr std::string_view kListingMagic = "tarnel-refs 1\n";
constexpr std::size_t kLongestListedRef = 4096;

void add_piece(std::string& key, std::string_view piece) {
  key += std::to_string(piece.size());
  key += ':';
  key += piece;
  key += '\n';
}

// A loose ref that is a symbolic ref to a ref outside the folders read
// would make the listing depend on a file the key does not hold.
bool leads_outside(std::string_view bytes, const std::string& remote_prefix) {
  if (!bytes.starts_with("ref:")) return false;
  std::string_view target = bytes.substr(4);
  while (!target.empty() && (target.front() == ' ' || target.front() == '\t'))
    target.remove_prefix(1);
  return !target.starts_with(remote_prefix) && !target.starts_with("refs/replace/");
}

// Every entry under `folder` (relative to `common`) in name order, each
// file with its bytes; false when the folder cannot be read whole or holds
// what git could read otherwise.
bool add_folder(std::string& key, const std::filesystem::path& common, const std::string& folder,
                const std::string& remote_prefix) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator entries(common / folder, error);
  if (error) {
    if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
      return false;
    add_piece(key, folder + " none");
    return true;
  }
  std::vector<std::filesystem::path> paths;
  for (; entries != std::filesystem::recursive_directory_iterator(); entries.increment(error)) {
    if (error) return false;
    paths.push_back(entries->path());
  }
  if (error) return false;
  std::ranges::sort(paths);
  add_piece(key, folder);
  for (const std::filesystem::path& path : paths) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    const std::string name = path.lexically_relative(common).string();
    if (S_ISDIR(info.st_mode)) {
      add_piece(key, "d " + name);
      continue;
    }
    if (!S_ISREG(info.st_mode)) return false;
    std::optional<std::string> bytes = context::kept::read_bounded(path, kLongestListedRef);
    if (!bytes || leads_outside(*bytes, remote_prefix)) return false;
    add_piece(key, "f " + name);
    add_piece(key, *bytes);
    if (key.size() > kLargestKeptRefFiles) return false;
  }
  return true;
}

// The key: the run, the settings and every byte the listing is read from;
// nothing when the listing cannot be keyed.
std::optional<std::string> listing_key(const context::Context& context, const WalkKey& run,
                                       const std::string& settings) {
  std::optional<std::string> files = remote_ref_files(context);
  if (!files) return std::nullopt;
  std::string key = run.text;
  add_piece(key, settings);
  add_piece(key, *files);
  return key;
}

}  // namespace

std::optional<std::string> remote_ref_files(const context::Context& context) {
  const std::filesystem::path& common = context.common_git_folder;
  struct stat info {};
  if (common.empty() || ::lstat((common / "reftable").c_str(), &info) == 0 || errno != ENOENT) return std::nullopt;
  std::string key;
  const std::filesystem::path packed = common / "packed-refs";
  if (::lstat(packed.c_str(), &info) == 0) {
    std::optional<std::string> bytes = context::kept::read_bounded(packed, kLargestKeptRefFiles);
    if (!bytes) return std::nullopt;
    add_piece(key, "packed");
    add_piece(key, *bytes);
  } else if (errno == ENOENT) {
    add_piece(key, "no packed");
  } else {
    return std::nullopt;
  }
  const std::string remote_prefix = "refs/remotes/" + context.remote + "/";
  if (!add_folder(key, common, "refs/remotes/" + context.remote, remote_prefix) ||
      !add_folder(key, common, "refs/replace", remote_prefix)) {
    return std::nullopt;
  }
  return key;
}

namespace {

std::filesystem::path listing_record_path(const context::Context& context, const WalkKey& run) {
  return context.git_folder / "tarnel-refs" / context::kept::hex_digest(run.text);
}

std::string listing_record(const std::string& key, const std::vector<std::string>& lines) {
  std::string record(kListingMagic);
  record += std::to_string(key.size()) + "\n" + key;
  // The lines behind their digest: the key is checked byte for byte, the
  // lines against it.
  std::string listed;
  for (const std::string& line : lines) listed += line + "\n";
  record += std::to_string(lines.size()) + "\n" + listed + context::kept::hex_digest(listed) + "\n";
  return record;
}

std::optional<std::size_t> read_listing_count(std::string_view& bytes) {
  std::size_t feed = bytes.find('\n');
  if (feed == std::string_view::npos || feed == 0 || feed > 20) return std::nullopt;
  std::size_t value = 0;
  auto [end, error] = std::from_chars(bytes.data(), bytes.data() + feed, value);
  if (error != std::errc() || end != bytes.data() + feed) return std::nullopt;
  bytes.remove_prefix(feed + 1);
  return value;
}

// The lines the record holds for exactly `key`; nothing otherwise.
std::optional<std::vector<std::string>> read_listing_record(std::string_view bytes,
                                                            const std::string& key) {
  if (!bytes.starts_with(kListingMagic)) return std::nullopt;
  bytes.remove_prefix(kListingMagic.size());
  std::optional<std::size_t> key_size = read_listing_count(bytes);
  if (!key_size || *key_size != key.size() || bytes.substr(0, key.size()) != key)
    return std::nullopt;
  bytes.remove_prefix(key.size());
  std::optional<std::size_t> count = read_listing_count(bytes);
  if (!count || *count > bytes.size()) return std::nullopt;
  std::vector<std::string> lines;
  std::string_view listed = bytes;
  for (std::size_t i = 0; i < *count; ++i) {
    std::size_t feed = bytes.find('\n');
    if (feed == std::string_view::npos) return std::nullopt;
    lines.emplace_back(bytes.substr(0, feed));
    bytes.remove_prefix(feed + 1);
  }
  listed.remove_suffix(bytes.size());
  if (bytes != context::kept::hex_digest(listed) + "\n") return std::nullopt;
  return lines;
}

void keep_listing(const context::Context& context, const WalkKey& run, const std::string& key,
                  const std::vector<std::string>& lines) {
  const std::filesystem::path path = listing_record_path(context, run);
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return;
  // Not flushed: a record lost in a crash is listed again.
  platform::ReplaceOptions options;
  options.sync = false;
  (void)platform::write_replacing(path, listing_record(key, lines),
                                  platform::hidden_random_temp_name, options);
}

}  // namespace

TarnelResult<std::vector<std::string>> listed_remote_refs(
    const context::Context& context, const std::optional<std::string>& settings) {
  std::optional<WalkKey> run;
  // A remote named as a pattern has no folder of refs of its own to read.
  if (settings && !context.git_folder.empty() &&
      context.remote.find_first_of("*?[\\") == std::string::npos) {
    run = run_key(context, remote_refs_args(context), {});
  }
  std::optional<std::string> before;
  if (run) before = listing_key(context, *run, *settings);
  if (before) {
    const std::size_t limit = kListingMagic.size() + before->size() + 64 + kLargestKeptRefFiles;
    if (std::optional<std::string> bytes =
            context::kept::read_bounded(listing_record_path(context, *run), limit)) {
      if (auto lines = read_listing_record(*bytes, *before)) return std::move(*lines);
    }
  }
  std::vector<std::string> lines = TARNEL_TRY(remote_refs(context));
  // Kept only when nothing it is read from moved while git listed it.
  if (before && listing_key(context, *run, *settings) == before)
    keep_listing(context, *run, *before, lines);
  return lines;
}

}  // namespace tarnel::verbs::versions
