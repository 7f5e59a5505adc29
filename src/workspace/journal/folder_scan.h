#pragma once
// Walking one folder of a scan: its listing compared with the journal's
// paths under it. Several threads may walk folders of one scan at once; each
// has its own FolderScan, with its own lists and scratch buffers, and shares
// a ScanShared with the others.
//
// The result must not depend on how many threads walk or which folder each
// takes. The lists do not: each path is found by the one folder it lies in,
// and they are sorted at the end. Failures are the other part: of all the
// failures met, the scan gives the one met first by a walk of the tree in
// name order, each folder before what lies inside it (see FirstFailure).

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_status.h"
#include "workspace/journal/folder_queue.h"
#include "workspace/journal/journal.h"

namespace tarnel::workspace::journal {

// The failure of a scan, kept by the game path where it was met (the folder
// that could not be opened or listed, or the entry whose status could not be
// read): the first in walk order wins, whichever thread met it.
class FirstFailure {
 public:
  void offer(std::string_view path, const std::error_code& error);
  // Whether a failure known now comes before `path` in walk order; nothing
  // at or under `path` could then come first.
  bool known_before(std::string_view path) const;
  std::optional<std::error_code> error() const;

 private:
  mutable std::mutex mutex_;
  std::string path_;
  std::optional<std::error_code> error_;
};

// What the threads of one scan share.
struct ScanShared {
  explicit ScanShared(const Journal& journal) : journal(journal) {}

  const Journal& journal;
  // The ignore test is the owner's and need not be safe to call from two
  // threads at once: it is called under this lock, a folder's entries at a
  // time.
  std::mutex ignore_lock;
  FirstFailure failure;
};

// Every journal path that begins with the slash prefix, added to `deleted`.
void add_all_deleted(const Journal::Files& files, std::string_view slash_prefix,
                     std::vector<std::string>& deleted);

class FolderScan {
 public:
  // `lists` must outlive the FolderScan and is added to.
  FolderScan(ScanShared& shared, ScanResult& lists) : shared_(shared), lists_(lists) {}
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  // Walks a folder found in its parent (unless a failure known already
  // comes before it); the folders found in it go to `found`.
  void walk(FolderJob job, std::vector<FolderJob>& found);
  // The same for the folder a walk starts from, opened by the caller.
  void walk_opened(const std::string& slash_prefix,
                   std::expected<platform::FolderListing, std::error_code> opened,
                   std::vector<FolderJob>& found);

 private:
  // One listed entry; its name lies in names_.
  struct Listed {
    std::uint32_t name_at = 0;
    std::uint32_t name_len = 0;
    std::optional<platform::EntryKind> kind;
    std::optional<platform::FileStatus> status;  // read for every entry but a folder
    bool in_journal = false;
    bool left_out = false;

    bool is_folder() const { return kind == platform::EntryKind::Folder; }
  };

  std::string_view name_of(const Listed& entry) const;
  const char* c_name_of(const Listed& entry) const;
  Listed* find(std::string_view name);
  const std::string& path_of(std::string_view slash_prefix, std::string_view name);

  bool list(platform::FolderListing& listing, const std::string& slash_prefix);
  bool read_statuses(const platform::FolderListing& listing, const std::string& slash_prefix);
  void leave_out_ignored(const std::string& slash_prefix);
  void compare_with_journal(const std::string& slash_prefix);
  void compare_file(std::string_view path, std::string_view name, const Entry& entry);
  void report_added_and_folders(const std::shared_ptr<const platform::FolderListing>& listing,
                                const std::string& slash_prefix, std::vector<FolderJob>& found);

  ScanShared& shared_;
  ScanResult& lists_;
  // Reused from folder to folder: most folders need no new allocation.
  std::vector<Listed> listed_;
  std::string names_;
  std::string path_;
  std::size_t next_found_ = 0;  // where find looks first
};

}  // namespace tarnel::workspace::journal
