#pragma once
// Journal: the working copy's record of a hosted game folder. For every file
// the system last saved or laid into the folder it keeps the stored form
// (FileSpec) and a stamp of the file on disk, so that comparing a file's
// status with its stamp tells whether it changed without reading it. It also
// keeps the tree the folder stands on (base) and the lock targets held from
// this folder. Written as `.tarnel/journal` (format in journal_format.h).
//
// A Journal is a plain value owned by one operation and not shared between
// threads; the folder's busy lock keeps two operations apart. Nothing is
// written until save.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "platform/bytes.h"
#include "platform/file_status.h"
#include "workspace/error.h"
#include "workspace/journal/entry.h"
#include "workspace/journal/file_table.h"

namespace tarnel::workspace::journal {

// The wall clock in nanoseconds since 1970: 0 before 1970, saturating.
using Clock = std::function<std::int64_t()>;
std::int64_t wall_clock_ns();

// How close to its modification time a stamp counts as racy: 50 ms when the
// time has a sub-second part, else 2 s (the file system may keep whole
// seconds only, so a change within the same second keeps the time).
std::int64_t racy_window_ns(std::int64_t modified_ns);
bool is_racy(std::int64_t modified_ns, std::int64_t now_ns);

// Whether a path is left out of the game: the path and whether it names a
// folder.
using IgnoreTest = std::function<bool(std::string_view path, bool is_folder)>;

// The scan's answer: game paths sorted by their bytes, each once; no path is
// both changed and deleted.
struct ScanResult {
  std::vector<std::string> changed;
  std::vector<std::string> added;
  std::vector<std::string> deleted;
  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

// `.tarnel/journal` in the game folder.
std::filesystem::path journal_path(const std::filesystem::path& folder);

class Journal {
 public:
  // The files by path in byte order, with a sorted map's face.
  using Files = FileTable;

  // An empty journal: no locks, no files, settings 0, no ignore test.
  Journal(std::filesystem::path folder, const cas::Hash32& base);

  // Reads journal_path(folder). A missing file is Io with the system's
  // not-found error: what a missing journal means is the caller's to say.
  static WorkspaceResult<Journal> load(const std::filesystem::path& folder);
  // Reads at most one byte more than a journal can hold, then decodes.
  static WorkspaceResult<Journal> load_file(const std::filesystem::path& folder,
                                            const std::filesystem::path& file);
  // Damaged with a phrase naming the first fault for anything that is not a
  // whole journal.
  static WorkspaceResult<Journal> decode(const std::filesystem::path& folder,
                                         std::span<const std::uint8_t> bytes);
  platform::Bytes encode() const;
  // Makes `.tarnel` when missing and replaces the journal file atomically;
  // with `sync`, flushed to disk first. A failed save leaves the old file.
  WorkspaceResult<void> save(bool sync) const;

  // Records the file's entry, racy when the stamp is too close to the clock.
  // Only BadPath, and then nothing changes.
  WorkspaceResult<void> record(std::string_view path, const cas::FileSpec& spec, const Stamp& stamp);
  // The same with the stamp of the file at `path` in the folder, read
  // without following a link. BadPath or Io, and then nothing changes.
  WorkspaceResult<void> record_from_disk(std::string_view path, const cas::FileSpec& spec);
  // Removes and gives the path's entry, if any.
  std::optional<Entry> forget(std::string_view path);
  // Whether a file with this status (read without following links) must be
  // taken as changed from its entry.
  static bool differs(const Entry& entry, const platform::FileStatus& status);

  // Walks the folder against the journal (scanner.h), on several threads.
  WorkspaceResult<ScanResult> scan() const;

  // Lock targets: a game path, optionally followed by "#" and a part. A
  // text the file could not hold, or whose path is not a game path, is
  // refused with BadPath.
  WorkspaceResult<void> add_lock(std::string_view target);
  bool remove_lock(std::string_view target);
  const std::set<std::string>& locks() const { return locks_; }

  std::vector<std::pair<std::string, Entry>> entries() const;
  const Files& files() const { return files_; }
  const std::filesystem::path& folder() const { return folder_; }

  const cas::Hash32& base() const { return base_; }
  void set_base(const cas::Hash32& base) { base_ = base; }
  // 0 or 1, kept as read.
  std::uint16_t settings() const { return settings_; }
  void set_settings(std::uint16_t settings) { settings_ = settings; }

  // In memory only: the paths recorded since the journal was made or
  // loaded, and the folders (the text before the last "/", empty for the
  // top) in which a file was recorded or forgotten.
  const std::set<std::string>& recorded() const { return recorded_; }
  const std::set<std::string>& touched_folders() const { return touched_folders_; }

  const IgnoreTest& ignore() const { return ignore_; }
  // A scan calls the test from its walking threads, never from two at once.
  void set_ignore(IgnoreTest ignore) { ignore_ = std::move(ignore); }
  // For tests and tools that must control what "now" is.
  void set_clock(Clock clock) { clock_ = std::move(clock); }

 private:
  // `bytes` is the whole file; the files' paths are kept as views of it.
  static WorkspaceResult<Journal> decode_kept(const std::filesystem::path& folder,
                                              std::shared_ptr<const platform::Bytes> bytes);
  static WorkspaceResult<Journal> decode_checked(const std::filesystem::path& folder,
                                                 std::shared_ptr<const platform::Bytes> bytes);
  static WorkspaceResult<Journal> read_records(const std::filesystem::path& folder,
                                               const std::shared_ptr<const platform::Bytes>& bytes,
                                               unsigned threads);

  std::filesystem::path folder_;
  cas::Hash32 base_;
  std::uint16_t settings_ = 0;
  std::set<std::string> locks_;
  Files files_;
  std::set<std::string> recorded_;
  std::set<std::string> touched_folders_;
  IgnoreTest ignore_;
  Clock clock_ = wall_clock_ns;
};

}  // namespace tarnel::workspace::journal
