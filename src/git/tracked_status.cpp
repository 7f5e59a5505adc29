#include "git/tracked_status.h"

#include <cerrno>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git/index_file.h"
#include "git/index_shape.h"
#include "platform/spread.h"
#include "platform/unique_fd.h"

namespace tarnel::git {
namespace {

constexpr std::uint32_t kKindMask = 0170000;
constexpr std::uint32_t kFileKind = 0100000;
constexpr std::uint32_t kLinkKind = 0120000;
constexpr std::uint32_t kExecutable = 0100;

enum class Look { Unchanged, Changed, Deleted, Ask };

std::uint32_t cut(auto value) {
  return static_cast<std::uint32_t>(value);
}

// Every detail git keeps matches (for a file, its being executable too);
// git itself compares fewer of them on some builds and settings, which
// then can only agree.
bool matches(const IndexEntry& entry, const struct stat& info) {
  return entry.ctime_seconds == cut(info.st_ctim.tv_sec) &&
         entry.ctime_nanoseconds == cut(info.st_ctim.tv_nsec) &&
         entry.mtime_seconds == cut(info.st_mtim.tv_sec) &&
         entry.mtime_nanoseconds == cut(info.st_mtim.tv_nsec) && entry.device == cut(info.st_dev) &&
         entry.inode == cut(info.st_ino) && entry.user == cut(info.st_uid) &&
         entry.group == cut(info.st_gid) && entry.size == cut(info.st_size) &&
         (!S_ISREG(info.st_mode) || ((entry.mode ^ info.st_mode) & kExecutable) == 0);
}

bool same_kind(const IndexEntry& entry, const struct stat& info) {
  std::uint32_t kind = entry.mode & kKindMask;
  return (kind == kFileKind && S_ISREG(info.st_mode)) ||
         (kind == kLinkKind && S_ISLNK(info.st_mode));
}

// `trusted`: the entry was written before the second the index was.
Look look_at(int top, const IndexEntry& entry, bool trusted) {
  struct stat info {};
  if (::fstatat(top, entry.path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR ? Look::Deleted : Look::Ask;
  if (!same_kind(entry, info)) return Look::Ask;
  if (matches(entry, info)) return trusted ? Look::Unchanged : Look::Ask;
  // An empty size is also how git marks an entry it could not trust.
  if (entry.size != 0 && entry.size != cut(info.st_size)) return Look::Changed;
  return Look::Ask;
}

// Whether a folder holding entries is a real folder, or is no folder at
// all (its files are then gone): git counts a file reached through a link
// to a folder as deleted, though it is there.
bool real_or_gone(int top, const std::string& folder) {
  struct stat info {};
  if (::fstatat(top, folder.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR;
  return !S_ISLNK(info.st_mode);
}

bool under_real_folders(int top, const std::vector<IndexEntry>& entries) {
  std::unordered_set<std::string_view> seen;  // a folder seen has its own folders seen too
  for (const IndexEntry& entry : entries) {
    std::string_view path = entry.path;
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      std::string_view folder = path.substr(0, slash);
      if (!seen.insert(folder).second) break;
      if (!real_or_gone(top, std::string(folder))) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<TrackedStatus> tracked_status(const std::filesystem::path& top,
                                            const std::filesystem::path& index,
                                            std::string_view head_tree) {
  MappedIndex mapped(index);
  std::optional<std::string_view> bytes = mapped.bytes();
  if (!bytes) return std::nullopt;
  std::optional<IndexEntries> read = index_entries(*bytes);
  if (!read || read->tree != head_tree) return std::nullopt;
  // git compares whole seconds on some builds and nanoseconds on others;
  // whole seconds distrust every entry that either would.
  auto trusted = [&](const IndexEntry& entry) {
    return entry.mtime_seconds < mapped.modified_seconds();
  };
  TrackedStatus status;
  for (std::size_t i = 0; i < read->entries.size(); ++i) {
    const IndexEntry& entry = read->entries[i];
    // Out of git's own order, the index is git's to refuse in its words.
    if (entry.marked || (i > 0 && read->entries[i - 1].path >= entry.path)) return std::nullopt;
    if (!trusted(entry)) status.index_written = true;
  }
  platform::UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid() || !under_real_folders(folder.get(), read->entries)) return std::nullopt;
  std::vector<Look> looks(read->entries.size());
  platform::spread(looks.size(), [&](std::size_t i) {
    looks[i] = look_at(folder.get(), read->entries[i], trusted(read->entries[i]));
  });
  for (std::size_t i = 0; i < looks.size(); ++i) {
    if (looks[i] == Look::Ask) return std::nullopt;
    if (looks[i] == Look::Unchanged) continue;
    status.records.push_back((looks[i] == Look::Changed ? " M " : " D ") + read->entries[i].path);
  }
  return status;
}

}  // namespace tarnel::git
