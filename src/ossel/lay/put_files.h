#pragma once
// Putting stored files into the folder. The folder never shows part of a
// file: a file for a path the journal does not know is made unnamed in its
// folder and named once whole, which never replaces anything standing
// there; any other is written whole under a temporary name in the state
// folder `.tarnel` and moved into place in one rename, once the path is
// found to hold no unsaved work. Nothing is written through a link, or over
// a folder that holds files.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cas/types.h"
#include "error/error.h"
#include "ossel/lay/watch.h"
#include "ossel/ossel.h"
#include "platform/bytes.h"
#include "workspace/journal/journal.h"

namespace tarnel::ossel {

class Ossel;

// How far back a laid file's modification time is set: a stamp taken at
// once is then never racy, so the journal can vouch for the file.
inline constexpr std::int64_t kLaidFileAgeNs = 5'000'000'000;

// Folders found or made during one call of put_files.
using KnownFolders = std::set<std::string, std::less<>>;

// A file of a lay written for its path: under the temporary name `temp`,
// or already at the path when `temp` is empty; and its stamp.
struct LaidTemp {
  std::filesystem::path temp;
  workspace::journal::Stamp stamp;
};

// A fresh temporary name in `.tarnel` for a file being laid. A process that
// is killed leaves it behind; the opening's recovery removes it.
std::filesystem::path lay_temp_name(const Ossel& ossel);

// Makes the path's parent folders, or finds them in place; a file or a link
// standing where one must be is refused.
TarnelResult<void> not_a_folder_here(const Ossel& ossel, std::string_view path,
                                     KnownFolders& known);

// not_a_folder_here for threads laying the files of one call at once, with
// the folders known shared; also refuses a path no game file can have.
class SharedFolders {
 public:
  explicit SharedFolders(const Ossel& ossel) : ossel_(ossel) {}
  TarnelResult<void> make_parents(std::string_view path);

 private:
  const Ossel& ossel_;
  std::mutex mutex_;
  KnownFolders known_;
};

// Moves the temporary file to the path; an empty folder there is replaced,
// one with files in it is refused.
TarnelResult<void> folder_in_the_way(const Ossel& ossel, const std::filesystem::path& temp,
                                     std::string_view path);

// Writes the stored file's bytes as the new file `destination`, with
// permissions 0644 or 0755 by its mode and a modification time
// kLaidFileAgeNs in the past. Anything but a regular file is refused.
// Gives the file's stamp as the journal records it.
TarnelResult<workspace::journal::Stamp> lay_one_file(Ossel& ossel, const cas::FileSpec& spec,
                                                     const std::filesystem::path& destination);

// lay_one_file of a file without a recipe, from the store alone, through
// the caller's buffer: what any thread may do.
TarnelResult<workspace::journal::Stamp> lay_stored_file(Store& store, const cas::FileSpec& spec,
                                                        const std::filesystem::path& destination,
                                                        platform::Bytes& buffer);

// lay_stored_file straight at the file's path, which the journal does not
// know, its folders made: an unnamed file named once whole. When anything
// stands at the path by then it is named under a temporary name in
// `.tarnel` instead, for the caller to move into place as any other.
// Nothing when the file system makes no unnamed files.
TarnelResult<std::optional<LaidTemp>> lay_stored_at_path(const Ossel& ossel, Store& store,
                                                         const PathSpec& file,
                                                         platform::Bytes& buffer);

// Ossel::put_files with the points a test may stop at.
TarnelResult<void> put_files_watched(Ossel& ossel, workspace::journal::Journal& journal,
                                     std::span<const PathSpec> files, const LayWatch& watch);

// Writes that version of the path, fetching what the store lacks, or
// removes the path when no version is given.
TarnelResult<void> put_one_path(Ossel& ossel, workspace::journal::Journal& journal,
                                std::string_view path, const std::optional<cas::FileSpec>& spec);

// A laid file and the stamp it had when laid.
using LaidFile = std::pair<cas::FileSpec, workspace::journal::Stamp>;

// Records each present file with its stamp and forgets each absent one, in
// path order; the first failure is returned.
TarnelResult<void> record_laid(workspace::journal::Journal& journal,
                               const std::map<std::string, std::optional<LaidFile>>& files);

}  // namespace tarnel::ossel
