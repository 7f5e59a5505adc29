#include "git/status_in_parts.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "git/index_file.h"
#include "git/plain_index.h"
#include "git/tracked_status.h"
#include "platform/try.h"
#include "process/alongside.h"

namespace tarnel::git {
namespace {

constexpr std::size_t kParts = 4;
// Enough folders that the parts come out of about the same size.
constexpr std::size_t kFoldersWanted = 2 * kParts;
// git matches every path it walks against every pathspec.
constexpr std::size_t kMostNamed = 256;
constexpr int kDeepest = 3;

// The entries of a level: folders git would walk into, and the rest (files,
// links, repositories inside the game), each relative to the top.
struct Level {
  std::vector<std::string> folders;
  std::vector<std::string> others;
  std::size_t size() const { return folders.size() + others.size(); }
};

bool has_entry(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A folder of the game of its own: a real folder, not a repository of its
// own (which the status names as one entry).
bool own_folder(const std::filesystem::path& path, unsigned char type) {
  if (type == DT_UNKNOWN) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
  }
  return type == DT_DIR && !has_entry(path / ".git");
}

// The entries of `folder` ("" for the top); nothing when it cannot be read
// or holds more than the pathspecs can name.
std::optional<Level> entries_of(const std::filesystem::path& top, const std::string& folder) {
  std::filesystem::path place = folder.empty() ? top : top / folder;
  DIR* listing = ::opendir(place.c_str());
  if (!listing) return std::nullopt;
  Level level;
  bool whole = true;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || (folder.empty() && name == ".git")) continue;
    if (level.size() >= kMostNamed) {
      whole = false;
      break;
    }
    std::string path = folder.empty() ? std::string(name) : folder + "/" + std::string(name);
    (own_folder(top / path, entry->d_type) ? level.folders : level.others)
        .push_back(std::move(path));
  }
  ::closedir(listing);
  if (!whole) return std::nullopt;
  return level;
}

// The level below: each folder that holds folders of its own replaced by
// its entries, while they can all be named; the others walked whole.
Level below(const std::filesystem::path& top, const Level& level) {
  Level next{{}, level.others};
  for (const std::string& folder : level.folders) {
    std::optional<Level> inside = entries_of(top, folder);
    if (!inside || inside->folders.empty() || next.size() + inside->size() + 1 > kMostNamed) {
      next.folders.push_back(folder);
      continue;
    }
    next.folders.insert(next.folders.end(), inside->folders.begin(), inside->folders.end());
    next.others.insert(next.others.end(), inside->others.begin(), inside->others.end());
  }
  return next;
}

std::string literal(const std::string& path) {
  return ":(literal)" + path;
}

using Records = TarnelResult<std::vector<std::string>>;

// The status put together: the tracked files' records as git wrote them,
// then every untracked path in byte order, as the status lists them.
std::vector<StatusEntry> put_together(std::vector<std::string> tracked,
                                      std::vector<std::string> untracked) {
  std::ranges::sort(untracked);
  auto repeated = std::ranges::unique(untracked);
  untracked.erase(repeated.begin(), repeated.end());
  for (std::string& path : untracked) tracked.push_back("?? " + std::move(path));
  return read_status_entries(tracked);
}

}  // namespace

std::vector<std::vector<std::string>> untracked_parts(const std::filesystem::path& top) {
  std::optional<Level> read = entries_of(top, "");
  if (!read) return {};
  Level level = std::move(*read);
  for (int depth = 1; depth < kDeepest && level.folders.size() < kFoldersWanted; ++depth) {
    Level next = below(top, level);
    if (next.folders == level.folders) break;
    level = std::move(next);
  }
  if (level.folders.size() < 2) return {};
  std::ranges::sort(level.folders);
  std::ranges::sort(level.others);
  std::vector<std::vector<std::string>> parts(std::min(kParts, level.folders.size()));
  for (std::size_t i = 0; i < level.folders.size(); ++i)
    parts[i % parts.size()].push_back(literal(level.folders[i]));
  // The part with the fewest folders takes the rest, which is walked no
  // deeper than its own entries.
  for (const std::string& other : level.others) parts.back().push_back(literal(other));
  return parts;
}

namespace {

Records tracked_in_git(const Git& git) {
  return git.zlist({"status", "--porcelain=v1", "-z", "--untracked-files=no"});
}

// The tracked files' records and the untracked files of every part put
// together; nothing when any of them failed, to be met again in the
// status's own words.
std::optional<std::vector<StatusEntry>> put_parts_together(
    Records tracked, std::vector<process::Alongside<Records>> listed) {
  std::vector<std::string> untracked;
  bool whole = tracked.has_value();
  for (process::Alongside<Records>& part : listed) {
    Records paths = part.take();
    if (!paths) {
      whole = false;
      continue;
    }
    untracked.insert(untracked.end(), std::make_move_iterator(paths->begin()),
                     std::make_move_iterator(paths->end()));
  }
  if (!whole) return std::nullopt;
  return put_together(std::move(*tracked), std::move(untracked));
}

std::vector<process::Alongside<Records>> list_untracked(
    const Git& git, const std::vector<std::vector<std::string>>& parts) {
  std::vector<process::Alongside<Records>> listed;
  for (const std::vector<std::string>& part : parts) {
    Args args = {"ls-files", "--others", "--exclude-standard", "-z", "--"};
    args.insert(args.end(), part.begin(), part.end());
    listed.emplace_back([git, args = std::move(args)] { return git.zlist(args); });
  }
  return listed;
}

}  // namespace

TarnelResult<std::vector<StatusEntry>> status_in_parts(const Git& git, std::string_view listing,
                                                       const std::filesystem::path& index) {
  if (!pathspecs_as_written() || !plain_index(listing, index)) return git.status_entries();
  std::vector<std::vector<std::string>> parts = untracked_parts(git.folder());
  if (parts.empty()) return git.status_entries();
  process::Alongside<Records> tracked([git] { return tracked_in_git(git); });
  std::vector<process::Alongside<Records>> listed = list_untracked(git, parts);
  std::optional<std::vector<StatusEntry>> entries =
      put_parts_together(tracked.take(), std::move(listed));
  if (!entries) return git.status_entries();
  return std::move(*entries);
}

TarnelResult<ReadStatus> status_in_parts(const Git& git, std::string_view listing,
                                         const std::filesystem::path& index,
                                         std::string_view head_tree) {
  auto asked = [&]() -> TarnelResult<ReadStatus> {
    return ReadStatus{TARNEL_TRY(git.status_entries()), false};
  };
  if (!pathspecs_as_written() || !plain_index(listing, index)) return asked();
  std::optional<TrackedStatus> read = tracked_status(git.folder(), index, head_tree);
  if (!read) return asked();
  std::vector<std::vector<std::string>> parts = untracked_parts(git.folder());
  if (parts.empty()) parts.emplace_back();
  std::optional<std::vector<StatusEntry>> entries =
      put_parts_together(std::move(read->records), list_untracked(git, parts));
  // git's own status, where a part failed, writes the index as it does.
  if (!entries) return asked();
  return ReadStatus{std::move(*entries), read->index_written};
}

}  // namespace tarnel::git
