#pragma once
// What a folder entry is on disk, read without following a symbolic link,
// and the listing of a folder opened so that no link on the way is followed.
// These are the only calls through which the working copy looks at a game
// folder's files.

#include <dirent.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace tarnel::platform {

enum class EntryKind : std::uint8_t { File, Folder, Link, Other };

struct FileStatus {
  EntryKind kind = EntryKind::Other;
  std::uint64_t inode = 0;
  // Seconds times 10^9 plus the nanosecond part, saturating at the limits
  // of the signed 64-bit range.
  std::int64_t modified_ns = 0;
  std::uint64_t size = 0;
  std::uint32_t permissions = 0;  // the low twelve mode bits
  // What git's index keeps of a file beside the above, so that git can
  // trust an entry without reading the file.
  std::int64_t changed_ns = 0;  // the status change time, saturating as modified_ns
  std::uint64_t device = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;

  bool any_execute_bit() const { return (permissions & 0111) != 0; }
};

// Seconds and nanoseconds since 1970 as nanoseconds, saturating.
std::int64_t saturating_ns(std::int64_t seconds, std::int64_t nanoseconds);

std::expected<FileStatus, std::error_code> status_no_follow(const std::filesystem::path& path);
// The status of an open file.
std::expected<FileStatus, std::error_code> status_of_open(int fd);
// The status of `name` inside the open folder `folder`.
std::expected<FileStatus, std::error_code> status_in(int folder, const char* name);

// Sets a file's modification time (and its access time to the same) without
// following a link.
std::error_code set_modified_ns(const std::filesystem::path& path, std::int64_t modified_ns);
// Sets an open file's modification time, leaving its access time alone.
std::error_code set_modified_only_ns(int fd, std::int64_t modified_ns);

// One entry of a folder listing. The kind is the file system's own word for
// it, which costs no status read; some file systems give none, and the kind
// is then missing. Like a status read, it never follows a link.
struct ListedEntry {
  std::string_view name;
  std::optional<EntryKind> kind;
};

// One open folder being listed. Move-only. Folders found in it may be opened
// through open_inside from several threads at once once the listing is read.
class FolderListing {
 public:
  // Opens `path` as a folder, following links: a user may keep a game
  // folder behind one. Anything but a folder fails with ENOTDIR.
  static std::expected<FolderListing, std::error_code> open(const std::filesystem::path& path);
  // Opens the folder `name` inside this one, never through a link: a link
  // fails with ELOOP, anything else but a folder with ENOTDIR.
  std::expected<FolderListing, std::error_code> open_inside(const char* name) const;

  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&& other) noexcept;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  ~FolderListing();

  // The next entry's name ("." and ".." left out); an empty view at the
  // end. The view lasts until the next call.
  std::expected<std::string_view, std::error_code> next();
  // The same with the entry's kind, when the listing tells it.
  std::expected<ListedEntry, std::error_code> next_entry();
  int fd() const;

 private:
  explicit FolderListing(DIR* dir) : dir_(dir) {}
  // Takes over an open folder descriptor (or the error of opening it).
  static std::expected<FolderListing, std::error_code> adopt(int fd);

  DIR* dir_ = nullptr;
};

}  // namespace tarnel::platform
