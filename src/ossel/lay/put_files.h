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
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cas/types.h"
#include "error/error.h"
#include "ossel/lay/watch.h"
#include "ossel/ossel.h"
#include "platform/bytes.h"
#include "platform/unique_fd.h"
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
// `to_cache` when its bytes were written from the packs on a volume that
// clones, for the lay to keep a clone of it in the store's cache once done.
struct LaidTemp {
  std::filesystem::path temp;
  workspace::journal::Stamp stamp;
  bool to_cache = false;
};

// How a lay uses the store's whole-file cache. Where the folder's volume
// clones from the cache (Store::clones_to), a file the cache holds is
// cloned from it, and any other is written from the packs and kept in the
// cache after the lay (keep_laid_in_cache); elsewhere every file is written
// from the packs and the cache is left alone, since a copy in it would only
// double what is written.
enum class CacheUse { Unused, CloneAndKeep };

// Files smaller than a block gain nothing from a clone, and some volumes
// that clone larger files refuse to clone them.
inline constexpr std::uint64_t kSmallestCachedFile = 4096;

// CloneAndKeep when the folder's volume clones from the store's cache and
// some of `files` is large enough to be cached.
CacheUse cache_use_for(const Ossel& ossel, Store& store, std::span<const PathSpec> files);

// Whether a lay that uses the cache clones the file from it, or keeps it
// there once laid.
bool worth_caching(const cas::FileSpec& spec);

// What a lay found of a file's copy in the cache before the file's turn:
// not looked for yet, looked for and not found, or the copy, open. A copy
// found ahead is cloned without being looked for again; one not found is
// written from the packs without a second look.
struct CachedCopy {
  bool looked_for = false;
  std::optional<platform::UniqueFd> copy;
};

// A file's chunks when the lay read its map before the file's turn, as
// bring_maps_read gives them; nothing when the map is read as it is written.
using ChunksReadBefore = const std::vector<cas::ChunkRef>*;

// A file laid and recorded that a clone of it may become the cache's copy.
struct ToCache {
  std::string path;
  cas::FileSpec spec;
  workspace::journal::Stamp stamp;
};

// Keeps each file that still stands as laid in the store's cache, as a
// clone, on a few threads; each content once. Only a cache: what cannot be
// kept is left out and the lay stands as it is.
void keep_laid_in_cache(const Ossel& ossel, Store& store, std::vector<ToCache> files);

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
  // Nearly every path's folder is known already: looking it up takes the
  // lock shared, and only making one takes it whole.
  std::shared_mutex mutex_;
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
// The stamp, and whether to keep the file in the cache, as in LaidTemp.
TarnelResult<LaidTemp> lay_stored_file(Store& store, const cas::FileSpec& spec,
                                       const std::filesystem::path& destination,
                                       platform::Bytes& buffer, CacheUse cache,
                                       CachedCopy cached = {}, ChunksReadBefore chunks = nullptr);

// lay_stored_file straight at the file's path, which the journal does not
// know, its folders made: an unnamed file named once whole. When anything
// stands at the path by then it is named under a temporary name in
// `.tarnel` instead, for the caller to move into place as any other.
// Nothing when the file system makes no unnamed files.
TarnelResult<std::optional<LaidTemp>> lay_stored_at_path(const Ossel& ossel, Store& store,
                                                         const PathSpec& file,
                                                         platform::Bytes& buffer, CacheUse cache,
                                                         CachedCopy cached = {},
                                                         ChunksReadBefore chunks = nullptr);

// Ossel::put_files with the points a test may stop at; the files whose
// chunks are in `read` are written without reading their maps again.
TarnelResult<void> put_files_watched(Ossel& ossel, workspace::journal::Journal& journal,
                                     std::span<const PathSpec> files, const LayWatch& watch,
                                     const MapChunks& read = {});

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
