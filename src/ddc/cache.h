#pragma once
// Cache: the store behind both editor front ends. Content is cut into
// content-defined chunks for the per-user chunk store; records go into the
// ledger. Neither is written at once: new chunks and records wait in memory
// (`Pending`), from which readers are already served, and go to disk in one
// flush when 8 MiB has gathered, when the oldest has waited a second, or
// when nothing new came for a quarter of a second. What a flush is writing
// stays visible (`Waiting`) until it is written. A flush that a put starts
// runs behind it, on a thread of its own, so that the put goes on taking
// bytes while the last 8 MiB are written.
//
// Flushes write their chunks side by side (a new file's pages cost more to
// fill than one thread keeps up with) and their records one after the
// other, in the order they took what was pending: each flush's records go
// to the ledger after the chunks and records of every flush before it.
//
// Locks: the turn mutex before the pending mutex; the pending mutex is
// never held while chunks or records are written, and never taken while a
// ledger mutex is held.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cas/blake3.h"
#include "cas/cdc.h"
#include "cas/hash32.h"
#include "cas/types.h"
#include "ddc/counters.h"
#include "ddc/far.h"
#include "ddc/io_failure.h"
#include "ddc/lan/swarming.h"
#include "ddc/ledger.h"
#include "ddc/record.h"
#include "ddc/set_aside.h"
#include "error/error.h"
#include "json/json.h"
#include "platform/bytes_pool.h"
#include "tree/fs_block_store.h"
#include "workspace/store/store.h"

namespace tarnel::ddc {

// A stretch of an open pack file whose bytes are part of an answer.
struct SendPlace {
  std::shared_ptr<const platform::UniqueFd> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Why the cache did not take something.
struct Refusal {
  enum class Kind { TooLarge, Closed, Disk };
  Kind kind = Kind::Disk;
  IoFailure disk{};
};
template <typename T>
using Taken = std::expected<T, Refusal>;

using SharedChunk = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::uint64_t kFlushAt = 8388608;
inline constexpr std::uint64_t kMostPut = 2147483648ULL;

class Cache;

// The outcome of a flush that runs behind a put.
using FlushTicket = std::shared_future<IoResult<void>>;

// One streaming put of one part's content. A flush that the put starts runs
// behind it: its failure shows at a later write, and `finish` waits for
// every one but the one that its last hand-over may start. That one's
// outcome, like that of the rest under 8 MiB that the timer flushes, does not
// come back to the put: a record of chunks lost so is a miss, never other
// bytes.
//
// A put that is judged once all its bytes have come (`WhenFinished`) hands
// nothing over before `finish`: its new chunks are set aside on disk, and a
// put dropped unfinished (refused, or cut off) leaves nothing in the store.
class Putting {
 public:
  enum class Taking { AsItComes, WhenFinished };
  Putting(std::shared_ptr<Cache> cache, Taking taking);
  Putting(Putting&&) = default;
  ~Putting();

  Taken<void> write(std::span<const std::uint8_t> bytes);
  // The hash of all the bytes written, once no more come; nothing of them is
  // handed over yet.
  Taken<cas::Hash32> content_hash();
  Taken<Part> finish(std::uint8_t kind, std::string_view name);
  std::uint64_t total() const { return total_; }

 private:
  Taken<void> cut(bool final);
  // What the held chunks' growth calls for: a hand-over, or setting them
  // aside.
  Taken<void> make_room();
  Taken<void> hand_over();
  Taken<void> set_aside();
  Taken<void> hand_over_set_aside();
  Taken<void> pass_on(std::vector<std::pair<cas::Hash32, SharedChunk>> chunks);
  // The failure of a flush this put started that has ended; with `wait`,
  // of any it started.
  Taken<void> flushes_behind(bool wait);

  std::shared_ptr<Cache> cache_;
  std::unique_ptr<cas::cdc::Cutter> cutter_;
  std::vector<std::uint8_t> buffer_;
  std::size_t consumed_ = 0;
  std::vector<cas::ChunkRef> chunks_;
  std::vector<std::pair<cas::Hash32, SharedChunk>> held_;
  std::unordered_set<cas::Hash32> held_ids_;
  std::uint64_t held_bytes_ = 0;
  std::vector<FlushTicket> flushes_;
  std::unique_ptr<cas::blake3::Hasher> hasher_;
  Taking taking_;
  std::optional<SetAside> aside_;
  std::optional<cas::Hash32> hash_;
  std::uint64_t total_ = 0;
  std::uint64_t chunks_new_ = 0, bytes_new_ = 0, chunks_known_ = 0, bytes_known_ = 0;
};

class Cache : public std::enable_shared_from_this<Cache> {
 public:
  static TarnelResult<std::shared_ptr<Cache>> make(std::shared_ptr<workspace::store::Store> store,
                                                   std::unique_ptr<Ledger> ledger,
                                                   std::shared_ptr<Far> far);

  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  // Waits for the flushes running behind puts.
  ~Cache();

  Putting put(Putting::Taking taking = Putting::Taking::AsItComes) {
    return Putting(shared_from_this(), taking);
  }
  Taken<void> keep(const cas::Hash32& key, std::vector<Part> parts);
  Taken<void> keep_beside(const cas::Hash32& key, std::vector<Part> parts);

  std::optional<Found> find(const cas::Hash32& key);
  std::optional<Record> known(const cas::Hash32& key);
  std::optional<Record> record_here(const cas::Hash32& key);
  // The record kept under the key is still in memory, pending or being
  // written, and its chunks with it.
  bool holds_in_memory(const cas::Hash32& key);
  std::optional<std::vector<cas::ChunkRef>> chunks_here(const cas::FileSpec& file);
  SharedChunk chunk(const cas::Hash32& id);
  // A chunk still in memory, waiting for a flush or being flushed.
  SharedChunk pending_chunk(const cas::Hash32& id);
  // The file's chunks in file order, remembered by the file's id.
  std::optional<std::vector<cas::ChunkRef>> chunk_list(const cas::FileSpec& file);
  bool each_piece(const cas::FileSpec& file, const std::function<void(std::span<const std::uint8_t>)>& sink);
  std::optional<std::vector<std::uint8_t>> read(const cas::FileSpec& file, std::uint64_t limit);
  // Where every byte of the file can be sent from as it lies in open pack
  // files, each chunk proven there already, neighbours joined; nothing when
  // a chunk is not (yet) such (waiting for a flush, compressed, unproven).
  std::optional<std::vector<SendPlace>> places_to_send(const cas::FileSpec& file);
  // One chunk of exactly `into.size()` bytes, from memory or the store.
  bool read_chunk_into(const cas::ChunkRef& ref, std::span<std::uint8_t> into);
  void disown(const Record& record);

  // A ledger held elsewhere past the wait leaves the flush's records pending
  // for a later one and is no failure here: nothing is lost. `Flushed` says
  // which happened.
  enum class Flushed { Written, LeftPending };
  IoResult<Flushed> flush();
  // Flushes, and succeeds only when every record kept before the call is on
  // disk in the ledger (or replaced there by a newer one): what an editor is
  // told was kept. Records still pending, or lost to a failed flush since the
  // last such answer, make it fail.
  IoResult<void> flush_kept();
  void tend();
  void close();
  bool is_closed();
  Json stats_json();

  Counters& counters() { return counters_; }
  Ledger& ledger() { return *ledger_; }
  Far& far() { return *far_; }
  // The per-user chunk store, which the peer server offers to the game's
  // other computers.
  const std::shared_ptr<workspace::store::Store>& store() const { return store_; }
  // How long a fetch of nodes or chunks may take on the local network:
  // with a server to ask afterwards, a third of the patience; without,
  // the whole patience, a third of it for each exchange.
  lan::Plan lan_plan() const;
  // Hands the records the ledger still marks unsent to the sender.
  std::uint64_t queue_unsent();
  // The record bytes kept under the key: pending first, then the ledger.
  std::optional<std::vector<std::uint8_t>> record_bytes_of(const cas::Hash32& key);
  // A file-map node from the block store, when its bytes give its id.
  tree::SharedBytes block(const cas::Hash32& id);

  // Asking the network (the workers started by far::start call these).
  void look_ahead(const cas::Hash32& key, bool with_content);
  SharedJob job_for(const cas::Hash32& key, const std::optional<Record>& record, bool with_content);
  void ask_for(const std::vector<SharedJob>& taken);
  // Brings the file-map nodes of jobs whose record is known and makes each
  // an entry whose missing chunks the piece bringers fetch.
  void bring_nodes(const std::vector<SharedJob>& taken);
  // Fetches one chunk batch from the local network, then the server.
  void fetch_batch(const std::vector<Group>& groups);
  // Hashes an entry's content once its chunks are in (or it failed), and
  // writes its record down here or fetches what is still short once more.
  void finish(Active entry);
  std::optional<std::deque<cas::ChunkRef>> chunks_wanted(const Record& record);
  // Pending or stored.
  bool has_chunk(const cas::Hash32& id);
  // Sends one batch of queued records to the game's server.
  Outcome send(const std::vector<Queued>& batch);

 private:
  friend class Putting;

  struct Waiting {
    std::vector<cas::Hash32> order;
    std::unordered_map<cas::Hash32, SharedChunk> chunks;
    std::map<cas::Hash32, Keep> records;
    std::uint64_t bytes = 0;
    // The number of the newest record among `records` (see `Pending::kept`).
    std::uint64_t newest = 0;
  };
  struct Pending : Waiting {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> first_added;
    std::optional<Clock::time_point> last_added;
    // What flushes are writing, in the order they took it.
    std::vector<std::shared_ptr<const Waiting>> writing;
    // Flushes are numbered as they take what is pending, from 1.
    std::uint64_t flushes_begun = 0;
    bool closed = false;
    // Records are numbered as they are kept, from 1. Of the records a failed
    // flush dropped, the newest number; and the newest number that
    // `flush_kept` has answered for, kept or not.
    std::uint64_t kept = 0;
    std::uint64_t lost_through = 0;
    std::uint64_t told_through = 0;
  };

  Cache(std::shared_ptr<workspace::store::Store> store, std::unique_ptr<Ledger> ledger, std::shared_ptr<Far> far,
        tree::FsBlockStore blocks)
      : store_(std::move(store)), ledger_(std::move(ledger)), far_(std::move(far)), blocks_(std::move(blocks)) {}

  Taken<void> hand_chunks(std::vector<std::pair<cas::Hash32, SharedChunk>> chunks, std::uint64_t threshold);
  // Adds chunks to what is pending; whether `threshold` bytes are pending now.
  bool add_pending(std::vector<std::pair<cas::Hash32, SharedChunk>> chunks, std::uint64_t threshold);
  // Starts a flush behind a put, once fewer than three run.
  FlushTicket flush_behind();
  std::optional<std::vector<std::uint8_t>> record_bytes(const cas::Hash32& key, std::unique_lock<std::mutex>& pending);
  Taken<void> keep_locked(const cas::Hash32& key, std::vector<Part> parts, std::unique_lock<std::mutex>& pending);
  bool is_disowned(const Record& record);
  bool all_chunks_here(const Record& record);
  std::optional<Found> ask_far(const cas::Hash32& key, const std::optional<Record>& record, bool with_content);
  std::optional<Record> answer_of(const cas::Hash32& key, std::span<const std::uint8_t> bytes);
  bool fetch_nodes(const std::vector<SharedJob>& jobs, const std::vector<Record>& records);
  void fail(const Active& entry);
  std::optional<Found> write_down(const Job& job, const Found& found);
  IoResult<void> write_chunks(const Waiting& waiting);
  IoResult<void> write_records(const Waiting& waiting);
  // Notes that something was just added to `pending_` (its mutex held).
  void added_now();
  // Whether a flush is writing the chunk or the record (pending mutex held).
  bool writing_chunk(const cas::Hash32& id) const;
  const Keep* writing_record(const cas::Hash32& key) const;
  // One flush; `in_turn` runs once its records are written or lost, before
  // the next flush's records.
  IoResult<Flushed> flush_in_turn(const std::function<void()>& in_turn);
  // The records of a flush that the ledger took too long for go back to
  // what is pending, unless newer ones came meanwhile (pending mutex held).
  bool put_back(const Waiting& waiting);

  std::shared_ptr<workspace::store::Store> store_;
  std::unique_ptr<Ledger> ledger_;
  std::shared_ptr<Far> far_;
  tree::FsBlockStore blocks_;
  std::mutex pending_mutex_;
  Pending pending_;
  // Whether anything waits in memory, pending or being written; changed with
  // the pending mutex held. Readers that find nothing go to the disk without
  // the mutex, which every answer would otherwise queue on.
  std::atomic<bool> anything_pending_{false};
  // Whose records go next: the number of the last flush done with them.
  std::mutex turn_mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t flushes_done_ = 0;
  // The flushes running behind puts, oldest first; the mutex is taken by a
  // put to start one, never by a flush.
  std::mutex behind_mutex_;
  std::deque<std::thread> behind_;
  // The memory of the Packframes a flush builds, for the next flush: fresh
  // pages fault on their first touch, which costs more than filling them.
  platform::BytesPool pack_room_{3};
  std::atomic<std::uint64_t> held_bytes_{0};
  std::mutex disowned_mutex_;
  std::unordered_map<cas::Hash32, Record> disowned_;
  // Set with the first record disowned, and never cleared: until then no
  // answer asks for the mutex.
  std::atomic<bool> anything_disowned_{false};
  // A file's map never changes under its id: the chunk lists of the files
  // asked for, so that each answer does not walk the map again.
  // Shared by the answers that look a list up; taken alone to add one.
  std::shared_mutex chunk_lists_mutex_;
  std::unordered_map<cas::Hash32, std::vector<cas::ChunkRef>> chunk_lists_;
  std::uint64_t chunk_lists_refs_ = 0;
  Counters counters_;
};

}  // namespace tarnel::ddc
