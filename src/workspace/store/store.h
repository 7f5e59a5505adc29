#pragma once
// Store: the per-user content store that every game of a user shares, under
// one root folder:
//
//   packs/<64 hex>.tpkf     Packframes of chunks, named by pack id
//   index/<64 hex>.tidx     index segments: one per Packframe, named by its
//                           id, or one compacted, named by its own hash
//   files/<2 hex>/<62 hex>.one|.map   read-only whole-file cache
//   roots/<32 hex>          one roots record per game folder
//   blocks/                 tree blocks (an FsBlockStore)
//   lock                    taken shared by every batch and holder
//
// No file is changed in place: each is written whole under a temporary name
// and renamed, so several processes (the application, the command line, an
// agent) use one store at once. A Packframe becomes visible to readers only
// once its index segment is written; one left without (a writer stopped in
// between) is indexed at the next opening.
//
// One Store is open per process and root, shared by all its threads; every
// member may be called from any thread. Internal locks are taken in one
// order only: the index list, then the unreadable marks; the lock of the
// published view (below) is taken last and holds no other.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cas/bao.h"
#include "cas/hash32.h"
#include "cas/packframe.h"
#include "cas/types.h"
#include "platform/bytes.h"
#include "platform/file_lock.h"
#include "platform/unique_fd.h"
#include "tree/fs_block_store.h"
#include "workspace/error.h"
#include "workspace/store/index_segment.h"

namespace tarnel::workspace::store {

class Batch;
class Adding;
class PackWriting;
class StretchedLay;

// The per-user home folder: TARNEL_HOME when set and not empty, else ".tarnel"
// in HOME when that is set and not empty, else nothing. The user's store is
// the folder "cas" inside it.
std::optional<std::filesystem::path> tarnel_home();

inline constexpr std::uint64_t kMaxSegmentFileLen = 268435456;
// More segments than this after an add make the store compact them.
inline constexpr std::size_t kSegmentsBeforeCompaction = 32;
inline constexpr int kMaxListingPasses = 8;
// A temporary file older than this was left by a writer that stopped.
inline constexpr std::chrono::seconds kLeftOverAge{3600};
inline constexpr std::size_t kMaxOpenPacks = 64;
inline constexpr std::chrono::seconds kOpenPackReuse{43200};
inline constexpr std::size_t kLayBufferLen = 1048576;

// A folder's modification time as the listing compares it.
struct FolderTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FolderTime&, const FolderTime&) = default;
};

// The index segments in use, in the order they were added or found; readers
// try them in this order.
struct Index {
  struct Segment {
    std::string name;
    std::shared_ptr<const IndexSegment> segment;
  };
  std::vector<Segment> segments;
  // The index folder's time at the last listing that can be trusted to
  // have seen every change before it.
  std::optional<FolderTime> stamp;

  // Where each segment that lists the chunk puts it, in list order.
  std::vector<Location> find(const cas::Hash32& chunk) const;
  // Every pack id that some segment's pack table names.
  std::unordered_set<cas::Hash32> covered() const;
};

// A stored file and the path to lay it at.
struct Laying {
  cas::FileSpec spec;
  std::filesystem::path destination;
};

// Takes the bytes of a stored file, piece by piece.
using ByteSink = std::function<std::error_code(std::span<const std::uint8_t>)>;

class Store {
 public:
  // Creates the folders that are missing, removes temporary files left in
  // them more than an hour ago, and indexes Packframes that were written but
  // never indexed (see repair_waiting). With `sync`, every file the store
  // writes is on disk before it is moved into place, and its folder after.
  static WorkspaceResult<std::shared_ptr<Store>> open_at(std::filesystem::path root, bool sync);
  static WorkspaceResult<std::shared_ptr<Store>> open_without_sync(
      const std::filesystem::path& root);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A shared lock on root/lock for the caller's whole operation, held until
  // the lock is dropped; the index list is refreshed before it returns.
  WorkspaceResult<platform::FileLock> hold();
  // Re-lists the index segments, for after another process may have written.
  WorkspaceResult<void> refresh();
  // Merges all segments into one when there are two or more.
  WorkspaceResult<void> compact();
  // Writes the index segment of one Packframe and adds it to the list;
  // compacts when the list then holds more than 32.
  WorkspaceResult<void> add_segment(const cas::Hash32& pack, std::uint64_t pack_len,
                                    std::span<const cas::packframe::Entry> entries);
  std::filesystem::path pack_path(const cas::Hash32& pack) const;

  // Reading (store_read.cpp, store_files.cpp).

  // The chunk's bytes, proven against its id; nothing when no place that
  // lists it gives it. Fails only when listing the segments fails.
  WorkspaceResult<std::optional<platform::Bytes>> chunk(const cas::Hash32& id);
  // The same into `into`, whose room a reader of many chunks keeps from one
  // to the next; false when no place gives it.
  WorkspaceResult<bool> chunk(const cas::Hash32& id, platform::Bytes& into);
  // The chunk's bytes into `into` and their Bao outboard in the chunk mode
  // into `outboard`, proven by the one pass that makes the outboard: its
  // root is the chunk's id. A record that keeps an outboard beside its
  // bytes is read without it, as a kept outboard is only proven by the same
  // pass that makes one. False when no place gives the chunk; a place whose
  // bytes do not prove is marked unreadable, as in `chunk`.
  WorkspaceResult<bool> chunk_with_outboard(const cas::Hash32& id, platform::Bytes& into,
                                            cas::bao::Outboard& outboard);
  // The chunk's length as the first place not known to be unreadable lists
  // it, without reading it; nothing when no such place lists it.
  WorkspaceResult<std::optional<std::uint32_t>> chunk_length(const cas::Hash32& id);
  // Whether some segment lists the chunk at a place where reading it has not
  // failed. Answered from memory.
  bool has_chunk(const cas::Hash32& id);
  // The ids the store does not hold, in the order given, each once, after a
  // fresh listing.
  WorkspaceResult<std::vector<cas::Hash32>> missing(std::span<const cas::Hash32> ids);
  // The file's chunks in file order.
  WorkspaceResult<std::vector<cas::ChunkRef>> file_chunks(const cas::FileSpec& spec);
  // Hands the file's bytes to `sink` in order; what was handed over stays
  // handed over when a later chunk fails.
  WorkspaceResult<void> write_file(const cas::FileSpec& spec, const ByteSink& sink);
  // The path of the file's read-only whole copy in the cache, made when
  // missing or of the wrong size.
  WorkspaceResult<std::filesystem::path> whole_file(const cas::FileSpec& spec);
  // Makes the file at `destination`, which must not exist, without write
  // permission: cloned from the cache where the file system can (false), else
  // written (true). Once a clone had to copy, every later file is written
  // directly and the cache is no longer filled.
  WorkspaceResult<bool> lay_file(const cas::FileSpec& spec,
                                 const std::filesystem::path& destination);
  // lay_file through the caller's buffer (made kLayBufferLen long at first
  // use), which a thread laying many files keeps from one to the next: a
  // fresh buffer each time costs a fault on every page it touches.
  WorkspaceResult<bool> lay_file(const cas::FileSpec& spec,
                                 const std::filesystem::path& destination, platform::Bytes& buffer);
  // Writes the file at `destination`, which must not exist, without write
  // permission and never through the cache, as the caller's buffer takes it.
  WorkspaceResult<void> write_new_file(const cas::FileSpec& spec,
                                       const std::filesystem::path& destination,
                                       platform::Bytes& buffer);
  // Writes the file's bytes into the empty file open for writing at `fd`
  // through the caller's buffer, never through the cache; permissions and
  // name are the caller's.
  WorkspaceResult<void> write_into(const cas::FileSpec& spec, int fd, platform::Bytes& buffer);
  // write_into from the file's chunks as the caller read them before, in
  // file order, so that its map is not read again; chunks that do not add
  // up to the file's length are refused as file_chunks refuses them.
  WorkspaceResult<void> write_chunks_into(const cas::FileSpec& spec,
                                          std::span<const cas::ChunkRef> chunks, int fd,
                                          platform::Bytes& buffer);

  // Filling the cache from laid files (cache_fill.cpp). On a volume that
  // clones, a file laid from the packs is written once, into the folder; a
  // clone of it becomes the cache's copy after the lay, when the volume has
  // mostly written it out: cloning a file first waits for its bytes to reach
  // the disk, which a clone made at once would wait for file by file.

  // Whether the cache's files clone into `folder`: found out once per volume
  // by cloning a block-long file made in the cache there. False once a clone
  // had to copy.
  bool clones_to(const std::filesystem::path& folder);
  // Fills the empty file open for writing at `fd` with a clone of the
  // file's copy in the cache, when the cache holds one at the file's size:
  // true when cloned, false otherwise (nothing written). Permissions and
  // name are the caller's.
  bool clone_cached_into(const cas::FileSpec& spec, int fd);
  // The cache's copy of the file open for reading, when it holds one at the
  // file's size: a lay that looks ahead opens it once, both to learn that
  // the file needs no reading from the packs and to clone it when its turn
  // comes (clone_open_cached_into, which gives true when cloned).
  std::optional<platform::UniqueFd> open_cached(const cas::FileSpec& spec);
  bool clone_open_cached_into(int cached, int fd);
  // A laid file as it was when finished: writing it since changes its time.
  struct LaidAs {
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t size = 0;
  };
  // Makes a clone of the file at `laid` the cache's copy of `spec`, while
  // the file is still as it was laid, before and after the clone (a file
  // changed since holds other bytes than its id's); true when kept. Only a
  // clone is made, never a copy. A copy already kept is left as it is.
  WorkspaceResult<bool> keep_in_cache(const cas::FileSpec& spec, const std::filesystem::path& laid,
                                      const LaidAs& as_laid);
  // Asks the system to start reading the file's stored bytes from disk now,
  // without waiting for them: a lay names the files it writes next, so that
  // their reads overlap the writing of the ones before. Only a hint; a file
  // whose chunks are not all found is left to its reader to refuse.
  void read_ahead(const cas::FileSpec& spec);
  void read_ahead(std::span<const cas::ChunkRef> chunks);
  // Lays each file as lay_file does, on up to `workers` threads at once;
  // gives each file's outcome in the order given. The folders must exist.
  std::vector<WorkspaceResult<bool>> lay_files(std::span<const Laying> files, std::size_t workers);

  // Reading chunks to send them on (store_sending.cpp), for a server that
  // hands the same chunks out many times. A place found once is remembered,
  // and so is a place whose bytes proved their id once while its pack file
  // stayed open: a pack is named by its bytes' hash and never changed in
  // place, so the same open file gives the same bytes again, and they go
  // out without being hashed again. Reopening a pack forgets what it proved.

  // Where a chunk goes out from: `file` when its raw bytes lie as they are at
  // `offset` of that open pack and proved their id there before; else they
  // were read into the caller's room.
  struct SendFrom {
    std::shared_ptr<const platform::UniqueFd> file;
    std::uint64_t offset = 0;
  };
  // The chunk of exactly `into.size()` bytes, as `chunk` gives it, into
  // `into`, or where to send it from; nothing when no place gives it at
  // that length. Fails only when listing the segments fails.
  WorkspaceResult<std::optional<SendFrom>> chunk_to_send(const cas::Hash32& id,
                                                         std::span<std::uint8_t> into);
  // has_chunk, answered first from the places remembered.
  bool has_chunk_to_send(const cas::Hash32& id);
  // Where the chunk's raw bytes lie in an open pack, when they lie there as
  // they are at exactly `length` bytes and proved their id in the file open
  // now; nothing otherwise, and nothing is read: chunk_to_send gives the
  // rest. Takes no lock while the place and its pack stay as they were.
  std::optional<SendFrom> proven_place(const cas::Hash32& id, std::size_t length);
  // chunk_with_outboard for a server: the place that gave the chunk is
  // remembered as proven in the pack file open now, so chunk_to_send then
  // says where its bytes lie without reading or hashing them.
  WorkspaceResult<bool> chunk_with_outboard_to_send(const cas::Hash32& id, platform::Bytes& into,
                                                    cas::bao::Outboard& outboard);

  // Adding (batch.cpp, pack_writing.cpp, adding.cpp). The store must
  // outlive them.

  // A batch of chunks for one new Packframe at a time, holding the store's
  // shared lock while it lives (a failure to take it is ignored).
  Batch batch(cas::packframe::Transform transform);
  Adding adding();

  // Why the opening could not index every Packframe it found without a
  // segment: the error of writing one, as "No space left on device" on a
  // full disk. Their chunks cannot be read until an opening with room
  // indexes them. Nothing when none wait.
  const std::optional<WorkspaceError>& repair_waiting() const { return repair_waiting_; }

  const std::filesystem::path& root() const { return root_; }
  tree::FsBlockStore& blocks() { return blocks_; }
  bool syncs() const { return sync_; }
  bool clones_fail() const { return clones_fail_.load(); }

 private:
  friend class PackWriting;
  friend class StretchedLay;

  // (pack id, chunk id): a place where reading or checking a chunk failed.
  using Place = std::pair<cas::Hash32, cas::Hash32>;
  // A chunk's place as chunk_to_send found it, and the open pack file in
  // which its bytes proved their id, if they did.
  struct Remembered {
    Location location;
    std::weak_ptr<const platform::UniqueFd> proven_in;
  };
  struct OpenPack {
    std::shared_ptr<const platform::UniqueFd> file;
    std::chrono::steady_clock::time_point opened;
  };
  using RememberedPlaces = std::unordered_map<cas::Hash32, Remembered>;
  using OpenPacks = std::unordered_map<cas::Hash32, OpenPack>;
  // The open packs and the places remembered as readers find them without
  // a lock: copies, never changed once published, replaced whole. The open
  // packs are published at every change; the places at every removal, and
  // of additions once they are an eighth of what was published (a server
  // remembers many, and every publishing copies them all), the rest found
  // under the lock meanwhile.
  // The index segments too, published at every change of the list, so
  // that whether a chunk is here is answered without the index lock while
  // no place is marked unreadable.
  struct View {
    std::shared_ptr<const RememberedPlaces> remembered = std::make_shared<const RememberedPlaces>();
    std::shared_ptr<const OpenPacks> open_packs = std::make_shared<const OpenPacks>();
    std::shared_ptr<const Index> index = std::make_shared<const Index>();
  };

  Store(std::filesystem::path root, tree::FsBlockStore blocks, bool sync);

  WorkspaceResult<void> index_packs_found_on_disk();
  WorkspaceResult<void> list(Index& index, bool force);
  WorkspaceResult<void> compact_locked(Index& index);
  bool has_in_index(const Index& index, const cas::Hash32& id);
  // Reads the chunk from one place; true when that gave it.
  using PlaceReader = std::function<bool(const Location&)>;
  // Tries the chunk's places in list order, twice, with an unforced listing
  // between; false when none gave it. Fails only when listing fails.
  WorkspaceResult<bool> read_from_places(const cas::Hash32& id, const PlaceReader& read);
  bool read_at(const Location& location, std::span<std::uint8_t> raw);
  // The chunk's raw bytes from one place into `raw`, unproven when its
  // record keeps them as they are (its outboard, if any, skipped); false
  // when the pack does not open, the read comes short or a decoded record
  // is not the chunk. Marks nothing.
  bool read_raw_at(const Location& location, std::span<std::uint8_t> raw);
  void forget_place(const Location& location);
  std::optional<Remembered> remembered(const cas::Hash32& id);
  void remember(const Location& location,
                const std::shared_ptr<const platform::UniqueFd>& proven_in);
  // Reads the chunk from the given open pack at its place, proving it
  // unless `proven`; false when the read comes short or the bytes are not
  // the chunk.
  bool read_for_sending(const platform::UniqueFd& file, const Location& location,
                        std::span<std::uint8_t> into, bool proven);
  std::optional<SendFrom> send_from(const Location& location, std::span<std::uint8_t> into,
                                    const std::weak_ptr<const platform::UniqueFd>& proven_in);
  // The chunk's bytes into the front of `room`, or the error a file's reader
  // gives for a chunk that is nowhere or not as long as the file says.
  WorkspaceResult<void> chunk_into(const cas::ChunkRef& ref, std::span<std::uint8_t> room);
  std::shared_ptr<const platform::UniqueFd> open_pack(const cas::Hash32& pack);
  void forget_open_pack(const cas::Hash32& pack);
  // The view published last, as this thread keeps it: valid until the
  // thread asks again.
  const View& view();
  // Publish copies of the open packs, or of the places remembered, with
  // their own lock held.
  void publish_open_packs();
  void publish_remembered();
  // With the index lock held.
  void publish_index();
  void mark_unreadable(const cas::Hash32& pack, const cas::Hash32& chunk);
  void forget_unreadable(const cas::Hash32& pack);
  // Writes the file's bytes to `file` through `buffer` (made kLayBufferLen
  // long at first use, then reused from file to file), flushes them to
  // disk when `sync`, and closes it without write permission.
  WorkspaceResult<void> write_read_only(platform::UniqueFd& file, const cas::FileSpec& spec,
                                        bool sync, platform::Bytes& buffer);
  WorkspaceResult<std::filesystem::path> whole_file_through(const cas::FileSpec& spec,
                                                            platform::Bytes& buffer);
  // Where the cache keeps the file's copy.
  std::filesystem::path cached_path(const cas::FileSpec& spec) const;

  std::filesystem::path root_;
  tree::FsBlockStore blocks_;
  bool sync_;
  // Set while opening, before the store is shared.
  std::optional<WorkspaceError> repair_waiting_;

  std::mutex index_mutex_;
  Index index_;
  std::mutex open_packs_mutex_;
  OpenPacks open_packs_;
  std::mutex unreadable_mutex_;
  std::set<Place> unreadable_;
  // Whether unreadable_ holds any, for readers that skip its lock.
  std::atomic<bool> anything_unreadable_{false};
  // Taken with no other of the store's locks but the view's.
  std::mutex remembered_mutex_;
  RememberedPlaces remembered_;
  // Additions to remembered_ since it was last published.
  std::size_t remembered_unpublished_ = 0;
  std::size_t remembered_published_ = 0;
  // Tells this store's views from those of stores opened before it in a
  // thread's keeping.
  const std::uint64_t serial_;
  std::mutex view_mutex_;
  View view_;
  // Moves with every publishing; a thread whose view is of another takes
  // the new one.
  std::atomic<std::uint64_t> view_number_{1};
  // Set once a clone fell back to copying; never cleared.
  std::atomic<bool> clones_fail_{false};
  // clones_to's answer for each volume (device number) asked about.
  std::mutex clones_to_mutex_;
  std::unordered_map<std::uint64_t, bool> clones_to_;
};

}  // namespace tarnel::workspace::store
