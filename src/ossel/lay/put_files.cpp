#include "ossel/lay/put_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ossel/content.h"
#include "ossel/folder_paths.h"
#include "ossel/lay/remove.h"
#include "ossel/lay/unsaved_in_the_way.h"
#include "ossel/lay/written_ahead.h"
#include "ossel/ossel.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/os_error.h"
#include "platform/sync.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "platform/unnamed_file.h"
#include "workspace/path_rules.h"

namespace tarnel::ossel {
namespace {

using workspace::journal::Journal;
using workspace::journal::Stamp;

// Links, folders and submodules: anything but a regular file.
constexpr std::uint16_t kNotARegularFile = 070000;

// Threads laying files besides the one recording them: the store's reads
// and the file system's writes overlap on a few, and more only queue on the
// volume's locks and the disk.
constexpr std::size_t kLayWorkers = 4;

// Threads cloning laid files into the cache after a lay.
constexpr std::size_t kCacheKeepers = 4;
// Bytes not yet on disk that the keeping of laid files in the cache waits
// for at most, about a tenth of a second of a disk's writing.
constexpr std::uint64_t kMostWaitedForWhenKeeping = 32ull << 20;

TarnelError io_failure(std::error_code error) {
  return TarnelError::from(error);
}

TarnelResult<void> io_result(std::error_code error) {
  if (error) return std::unexpected(io_failure(error));
  return {};
}

TarnelResult<void> checked_path(std::string_view path) {
  auto safe = workspace::safe_path(path);
  if (!safe) return std::unexpected(TarnelError::from(std::move(safe.error())));
  return {};
}

mode_t laid_permissions(const cas::FileSpec& spec) {
  return (spec.mode & 0111) != 0 ? 0755 : 0644;
}

TarnelResult<platform::UniqueFd> create_new(const std::filesystem::path& destination,
                                            const cas::FileSpec& spec) {
  platform::UniqueFd file(platform::open_retrying(
      destination, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, laid_permissions(spec)));
  if (!file.valid()) return std::unexpected(io_failure(platform::last_error()));
  return file;
}

// The time set back, and the permissions by the mode's execute bits, on the
// open file just written. A file made with those permissions keeps them
// untouched; one the store made read-only, or a umask narrowed, gets them.
TarnelResult<Stamp> finish_open_laid(const cas::FileSpec& spec, int fd) {
  const std::int64_t set_back = workspace::journal::wall_clock_ns() - kLaidFileAgeNs;
  TARNEL_TRY(io_result(platform::set_modified_only_ns(fd, set_back)));
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(io_failure(platform::last_error()));
  const mode_t permissions = laid_permissions(spec);
  if ((info.st_mode & 07777) != permissions && ::fchmod(fd, permissions) != 0)
    return std::unexpected(io_failure(platform::last_error()));
  return Stamp{static_cast<std::uint64_t>(info.st_ino),
               platform::saturating_ns(info.st_mtim.tv_sec, info.st_mtim.tv_nsec),
               static_cast<std::uint64_t>(info.st_size)};
}

// The new file `destination` filled by `fill`, finished and closed; the
// caller removes it when this fails.
template <typename Fill>
TarnelResult<Stamp> write_new_laid(const cas::FileSpec& spec,
                                   const std::filesystem::path& destination, Fill&& fill) {
  platform::UniqueFd file = TARNEL_TRY(create_new(destination, spec));
  TARNEL_TRY(fill(file.get()));
  const Stamp stamp = TARNEL_TRY(finish_open_laid(spec, file.get()));
  TARNEL_TRY(io_result(file.close()));
  return stamp;
}

// The file's bytes into the empty file `fd`: true when written from the
// packs for the lay to keep in the cache. The writing back of what was
// written starts at once, so that the clone made of it after the lay finds
// it on disk instead of waiting for it.
TarnelResult<bool> fill_from_store(Store& store, const cas::FileSpec& spec, int fd,
                                   platform::Bytes& buffer, CacheUse cache, CachedCopy cached,
                                   ChunksReadBefore chunks) {
  const bool cached_here = cache == CacheUse::CloneAndKeep && worth_caching(spec);
  if (cached_here) {
    if (!cached.looked_for) cached.copy = store.open_cached(spec);
    if (cached.copy && store.clone_open_cached_into(cached.copy->get(), fd)) return false;
  }
  auto written = chunks ? store.write_chunks_into(spec, *chunks, fd, buffer)
                        : store.write_into(spec, fd, buffer);
  if (!written) return std::unexpected(TarnelError::from(std::move(written.error())));
  if (cached_here) platform::start_writeback(fd);
  return cached_here;
}

// Names the unnamed file at its path, or under a temporary name when
// anything stands there; gives the name.
TarnelResult<std::filesystem::path> name_laid(const Ossel& ossel, int fd,
                                              const std::filesystem::path& destination) {
  std::error_code error = platform::name_unnamed_file(fd, destination);
  if (!error) return destination;
  if (error != std::errc::file_exists) return std::unexpected(io_failure(error));
  std::filesystem::path temp = lay_temp_name(ossel);
  if (auto named = platform::name_unnamed_file(fd, temp)) return std::unexpected(io_failure(named));
  return temp;
}

TarnelResult<void> refuse_other_kinds(const cas::FileSpec& spec) {
  if ((spec.mode & kNotARegularFile) == 0) return {};
  return std::unexpected(TarnelError(
      "A file of this game is a kind that Tarnel does not put in a folder, such as a link."));
}

// Moves the file written at `temp` to its path.
TarnelResult<void> place_file(Ossel& ossel, const Journal& journal, const PathSpec& file,
                              const std::filesystem::path& temp) {
  // The person may have saved over the file since the lay looked at it.
  const std::vector<std::string> unsaved = ossel.unsaved_among(journal, std::span(&file.first, 1));
  if (!unsaved.empty()) return std::unexpected(unsaved_in_the_way(ossel, unsaved));
  return folder_in_the_way(ossel, temp, file.first);
}

}  // namespace

std::filesystem::path lay_temp_name(const Ossel& ossel) {
  return platform::hidden_random_temp_name(ossel.folder() / ".tarnel" / "file");
}

TarnelResult<void> SharedFolders::make_parents(std::string_view path) {
  TARNEL_TRY(checked_path(path));
  {
    std::shared_lock look(mutex_);
    const std::string_view parent = parent_of(path);
    if (parent.empty() || known_.contains(parent)) return {};
  }
  std::lock_guard lock(mutex_);
  return not_a_folder_here(ossel_, path, known_);
}

TarnelResult<void> not_a_folder_here(const Ossel& ossel, std::string_view path,
                                     KnownFolders& known) {
  const std::string_view parent = parent_of(path);
  if (parent.empty() || known.contains(parent)) return {};
  TARNEL_TRY(not_a_folder_here(ossel, parent, known));
  const std::filesystem::path at = ossel.folder() / parent;
  auto status = platform::status_no_follow(at);
  if (!status) {
    if (status.error() != std::errc::no_such_file_or_directory)
      return std::unexpected(io_failure(status.error()));
    if (::mkdir(at.c_str(), 0777) != 0) return std::unexpected(io_failure(platform::last_error()));
  } else if (status->kind != platform::EntryKind::Folder) {
    return std::unexpected(TarnelError(at.string() + " is not a folder here, so " +
                                       std::string(path) + " cannot be put in it."));
  }
  known.emplace(parent);
  return {};
}

// A rename moves a file over anything but a folder, so the folder is looked
// for only when one is in the way.
TarnelResult<void> folder_in_the_way(const Ossel& ossel, const std::filesystem::path& temp,
                                     std::string_view path) {
  const std::filesystem::path destination = ossel.folder() / path;
  if (::rename(temp.c_str(), destination.c_str()) == 0) return {};
  if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST)
    return std::unexpected(io_failure(platform::last_error()));
  if (::rmdir(destination.c_str()) != 0) {
    return std::unexpected(
        TarnelError(std::string(path) +
                    " is a folder here with files in it, and a file for teammates.")
            .hint("Rename or move the folder, then try again."));
  }
  if (::rename(temp.c_str(), destination.c_str()) != 0)
    return std::unexpected(io_failure(platform::last_error()));
  return {};
}

bool worth_caching(const cas::FileSpec& spec) {
  return !spec.recipe && spec.size >= kSmallestCachedFile;
}

TarnelResult<LaidTemp> lay_stored_file(Store& store, const cas::FileSpec& spec,
                                       const std::filesystem::path& destination,
                                       platform::Bytes& buffer, CacheUse cache, CachedCopy cached,
                                       ChunksReadBefore chunks) {
  TARNEL_TRY(refuse_other_kinds(spec));
  bool to_cache = false;
  const Stamp stamp =
      TARNEL_TRY(write_new_laid(spec, destination, [&](int fd) -> TarnelResult<void> {
        to_cache =
            TARNEL_TRY(fill_from_store(store, spec, fd, buffer, cache, std::move(cached), chunks));
        return {};
      }));
  return LaidTemp{destination, stamp, to_cache};
}

CacheUse cache_use_for(const Ossel& ossel, Store& store, std::span<const PathSpec> files) {
  const bool any = std::ranges::any_of(files, [](const PathSpec& file) {
    return worth_caching(file.second) && (file.second.mode & kNotARegularFile) == 0;
  });
  return any && store.clones_to(ossel.folder() / ".tarnel") ? CacheUse::CloneAndKeep
                                                            : CacheUse::Unused;
}

namespace {

// The bytes of a laid file not yet on the disk, none when the kernel cannot
// tell; nothing when the file no longer opens, and is then left out.
std::optional<std::uint64_t> unwritten_of(const Ossel& ossel, const ToCache& file) {
  platform::UniqueFd fd(
      platform::open_retrying(ossel.folder() / file.path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return platform::bytes_not_yet_written(fd.get()).value_or(0);
}

// Which of `keepers` keeps the file: by the cache folder its copy goes in.
std::size_t share_of(const ToCache& file, std::size_t keepers) {
  return file.spec.id.bytes[0] % keepers;
}

void keep_one(const Ossel& ossel, Store& store, const ToCache& file) {
  const Store::LaidAs as_laid{file.stamp.inode, file.stamp.modified_ns, file.stamp.size};
  (void)store.keep_in_cache(file.spec, ossel.folder() / file.path, as_laid);
}

// A clone waits for its source's bytes to reach the disk. Files already
// written out are cloned at once; of the others only so many that waiting
// for them costs little, the rest left for a later lay to keep.
void leave_those_far_from_disk(const Ossel& ossel, std::vector<ToCache>& files) {
  std::uint64_t waited_for = 0;
  std::erase_if(files, [&](const ToCache& file) {
    const std::optional<std::uint64_t> unwritten = unwritten_of(ossel, file);
    if (!unwritten) return true;
    if (*unwritten == 0) return false;
    if (waited_for + *unwritten > kMostWaitedForWhenKeeping) return true;
    waited_for += *unwritten;
    return false;
  });
}

}  // namespace

// Several clones at once overlap their waits for the disk. The cache's
// copies go into folders by the first byte of their id, and each copy is
// made and named in its folder under the folder's lock: each keeper takes
// the files of its own folders, neighbouring folders in turn, so that no
// two keepers queue on one folder, nor, on a file system that puts
// neighbouring folders in different allocation groups, on one group's
// records of its new files.
void keep_laid_in_cache(const Ossel& ossel, Store& store, std::vector<ToCache> files) {
  std::ranges::sort(files, {}, [](const ToCache& file) { return file.spec.id; });
  const auto repeats =
      std::ranges::unique(files, {}, [](const ToCache& file) { return file.spec.id; });
  files.erase(repeats.begin(), repeats.end());
  leave_those_far_from_disk(ossel, files);
  if (files.empty()) return;
  const std::size_t keepers = std::min(kCacheKeepers, files.size());
  auto keep_share = [&](std::size_t share) {
    for (const ToCache& file : files) {
      if (store.clones_fail()) return;
      if (share_of(file, keepers) == share) keep_one(ossel, store, file);
    }
  };
  std::vector<std::jthread> threads;
  for (std::size_t share = 1; share < keepers; ++share) threads.emplace_back(keep_share, share);
  keep_share(0);
}

namespace {

// How long a keeper waits before looking again at a file whose bytes are
// still on their way to the disk.
constexpr std::chrono::milliseconds kOnDiskPoll{2};

// Keeps laid files in the cache while the lay goes on, each once its bytes
// are on the disk, so that the clones overlap the writing of the files
// after it instead of following the last one; a clone of a file on disk
// waits for nothing. The keepers split the files as keep_laid_in_cache
// does, by the first byte of their id, and each takes its own in the order
// they were laid, the order their writing back was started in. What is not
// kept when the lay is done is handed back, for keep_laid_in_cache.
// add and rest are called by one thread.
class KeptWhileLaying {
 public:
  KeptWhileLaying(const Ossel& ossel, Store& store) : ossel_(ossel), store_(store) {
    for (std::size_t share = 0; share < kCacheKeepers; ++share)
      keepers_.emplace_back([this, share] { keep(share); });
  }
  KeptWhileLaying(const KeptWhileLaying&) = delete;
  KeptWhileLaying& operator=(const KeptWhileLaying&) = delete;
  ~KeptWhileLaying() { stop(); }

  void add(ToCache file) {
    const std::size_t share = share_of(file, kCacheKeepers);
    {
      std::lock_guard lock(mutex_);
      if (!seen_.insert(file.spec.id).second) return;
      waiting_[share].push_back(std::move(file));
    }
    wake_.notify_all();
  }

  // The files not kept yet, once every keeper has stopped.
  std::vector<ToCache> rest() {
    stop();
    std::vector<ToCache> out;
    for (std::deque<ToCache>& share : waiting_)
      out.insert(out.end(), std::make_move_iterator(share.begin()),
                 std::make_move_iterator(share.end()));
    return out;
  }

 private:
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    keepers_.clear();
  }

  void keep(std::size_t share) {
    std::deque<ToCache>& waiting = waiting_[share];
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !waiting.empty(); });
      if (stopping_ || store_.clones_fail()) return;
      ToCache file = waiting.front();
      lock.unlock();
      const std::optional<std::uint64_t> unwritten = unwritten_of(ossel_, file);
      lock.lock();
      if (unwritten && *unwritten > 0) {
        wake_.wait_for(lock, kOnDiskPoll, [&] { return stopping_; });
        continue;
      }
      waiting.pop_front();
      if (!unwritten) continue;
      lock.unlock();
      keep_one(ossel_, store_, file);
      lock.lock();
    }
  }

  const Ossel& ossel_;
  Store& store_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_set<cas::Hash32> seen_;
  std::array<std::deque<ToCache>, kCacheKeepers> waiting_;
  std::vector<std::jthread> keepers_;
};

}  // namespace

TarnelResult<std::optional<LaidTemp>> lay_stored_at_path(const Ossel& ossel, Store& store,
                                                         const PathSpec& file,
                                                         platform::Bytes& buffer, CacheUse cache,
                                                         CachedCopy cached,
                                                         ChunksReadBefore chunks) {
  const cas::FileSpec& spec = file.second;
  TARNEL_TRY(refuse_other_kinds(spec));
  const std::filesystem::path destination = ossel.folder() / file.first;
  auto made = platform::open_unnamed_file(destination.parent_path(), laid_permissions(spec));
  if (!made && made.error() == std::errc::operation_not_supported) return std::nullopt;
  if (!made) return std::unexpected(io_failure(made.error()));
  platform::UniqueFd fd = std::move(*made);
  // Until it is named, a failure leaves nothing: the file goes with `fd`.
  const bool to_cache =
      TARNEL_TRY(fill_from_store(store, spec, fd.get(), buffer, cache, std::move(cached), chunks));
  const Stamp stamp = TARNEL_TRY(finish_open_laid(spec, fd.get()));
  const std::filesystem::path named = TARNEL_TRY(name_laid(ossel, fd.get(), destination));
  if (auto closed = fd.close()) {
    ::unlink(named.c_str());
    return std::unexpected(io_failure(closed));
  }
  return LaidTemp{named == destination ? std::filesystem::path() : named, stamp, to_cache};
}

TarnelResult<Stamp> lay_one_file(Ossel& ossel, const cas::FileSpec& spec,
                                 const std::filesystem::path& destination) {
  if (!spec.recipe) {
    std::shared_ptr<Store> store = TARNEL_TRY(ossel.quick());
    platform::Bytes buffer;
    const LaidTemp laid =
        TARNEL_TRY(lay_stored_file(*store, spec, destination, buffer, CacheUse::Unused));
    return laid.stamp;
  }
  TARNEL_TRY(refuse_other_kinds(spec));
  const platform::Bytes bytes = TARNEL_TRY(content::read_whole(ossel, spec));
  return write_new_laid(spec, destination,
                        [&](int fd) { return io_result(platform::write_all(fd, bytes)); });
}

TarnelResult<void> put_files_watched(Ossel& ossel, Journal& journal,
                                     std::span<const PathSpec> files, const LayWatch& watch,
                                     const MapChunks& read) {
  if (files.empty()) return {};
  std::shared_ptr<Store> store = TARNEL_TRY(ossel.quick());
  const CacheUse cache = cache_use_for(ossel, *store, files);
  SharedFolders folders(ossel);
  std::optional<KeptWhileLaying> keepers;
  if (cache == CacheUse::CloneAndKeep) keepers.emplace(ossel, *store);
  WrittenAhead ahead(ossel, store, journal, folders, files, kLayWorkers, cache, read);
  for (std::size_t count = 0; count < files.size(); ++count) {
    const auto [index, laid] = TARNEL_TRY(ahead.take_next());
    const PathSpec& file = files[index];
    if (!laid.temp.empty()) {
      auto placed = folders.make_parents(file.first);
      if (placed) placed = place_file(ossel, journal, file, laid.temp);
      if (!placed) {
        std::error_code ignored;
        std::filesystem::remove(laid.temp, ignored);
        return placed;
      }
    }
    // A rename keeps the inode, size and time the stamp is made of.
    auto recorded = journal.record(file.first, file.second, laid.stamp);
    if (!recorded) return std::unexpected(TarnelError::from(std::move(recorded.error())));
    if (laid.to_cache) keepers->add({file.first, file.second, laid.stamp});
    if (watch) watch(LayStep::Written);
  }
  if (keepers) keep_laid_in_cache(ossel, *store, keepers->rest());
  return {};
}

TarnelResult<void> Ossel::put_files(Journal& journal, std::span<const PathSpec> files) {
  return put_files_watched(*this, journal, files, LayWatch());
}

TarnelResult<void> Ossel::fill_in(Journal& journal, std::span<const PathSpec> files,
                                  const FetchProgress& progress) {
  std::vector<cas::FileSpec> specs;
  for (const PathSpec& file : files) specs.push_back(file.second);
  const MapChunks read = TARNEL_TRY(bring_maps_read(specs, progress));
  std::vector<PathSpec> missing;
  for (const PathSpec& file : files) {
    if (!platform::status_no_follow(folder_ / file.first)) missing.push_back(file);
  }
  return put_files_watched(*this, journal, missing, LayWatch(), read);
}

TarnelResult<void> put_one_path(Ossel& ossel, Journal& journal, std::string_view path,
                                const std::optional<cas::FileSpec>& spec) {
  if (!spec) return remove_from_folder(ossel, journal, path);
  const MapChunks read = TARNEL_TRY(ossel.bring_maps_read(std::span(&*spec, 1), FetchProgress()));
  TARNEL_TRY(checked_path(path));
  const PathSpec file{std::string(path), *spec};
  return put_files_watched(ossel, journal, std::span(&file, 1), LayWatch(), read);
}

TarnelResult<void> record_laid(Journal& journal,
                               const std::map<std::string, std::optional<LaidFile>>& files) {
  for (const auto& [path, laid] : files) {
    if (!laid) {
      journal.forget(path);
      continue;
    }
    auto recorded = journal.record(path, laid->first, laid->second);
    if (!recorded) return std::unexpected(TarnelError::from(std::move(recorded.error())));
  }
  return {};
}

}  // namespace tarnel::ossel
