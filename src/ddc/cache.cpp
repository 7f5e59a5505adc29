/*
 * Keeps records and their chunks, in memory at first and on disk after a flush, and reads them
 * from both. A flush moves the pending set to the writing list, writes its chunks side by side
 * with other flushes, then waits for its numbered turn to write its records. Lookups go through
 * the pending set, then the sets being written, then the store or the ledger, the same way the
 * data moves, so nothing is missed on its way. The pending lock guards both kinds of set, and an
 * atomic flag spares readers that lock while both are empty.
 */
#include "ddc/cache.h"

#include <algorithm>
#include <cstring>
#include <shared_mutex>
#include <system_error>

#include "cas/packframe.h"
#include "dewrap/lz4.h"
#include "platform/bytes.h"
#include "platform/file_io.h"
#include "workspace/store/batch.h"

namespace tarnel::ddc {
namespace {

using Clock = std::chrono::steady_clock;

// A ledger that stays locked keeps the records of failed flushes waiting in
// memory, up to this many.
constexpr std::size_t kMostWaitingRecords = 65536;
constexpr std::size_t kMostDisowned = 4096;
// Chunk references the remembered chunk lists hold at most (36 bytes each).
constexpr std::uint64_t kMostListedChunks = 262144;
constexpr auto kFlushAfterFirst = std::chrono::seconds(1);
constexpr auto kFlushWhenQuiet = std::chrono::milliseconds(250);
// Flushes running behind puts at once: new files fill side by side faster
// than one after the other, up to about three.
constexpr std::size_t kFlushesBehind = 3;
// Only the Packframes of flushes up to this size keep their memory for the
// next: what the pool holds stays with the process.
constexpr std::uint64_t kMostPooledFlush = 2 * kFlushAt;

// A clock set before 1970 gives 0 instead of wrapping round to a huge number.
std::uint64_t seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Whether LZ4 makes the chunk smaller, judged by its first 16 KiB. Content
// that does not shrink (already compressed, or noise) is kept as it is: it
// takes no decoding to read and can be sent straight from its pack.
bool lz4_shrinks(std::span<const std::uint8_t> chunk) {
  constexpr std::size_t kSample = 16384;
  const auto sample = chunk.first(std::min(chunk.size(), kSample));
  // The sample must shrink by more than a 32nd: 16384 bytes have to come out below 15872. An empty
  // chunk never does and is kept raw.
  return dewrap::lz4::compress_block_with_dict(sample, {}).size() < sample.size() - sample.size() / 32;
}

// The code is io_error and not timed_out, so flush_in_turn() counts a failure of the store as a
// loss and does not put the records back.
IoFailure store_failure(const workspace::WorkspaceError& error) {
  return IoFailure::of(std::errc::io_error, error.to_string());
}

}  // namespace

TarnelResult<std::shared_ptr<Cache>> Cache::make(std::shared_ptr<workspace::store::Store> store,
                                                 std::unique_ptr<Ledger> ledger, std::shared_ptr<Far> far) {
  // A second block store on the store's own folder, opened without sync. Cache::block() hashes
  // what it reads from it, so a node cut short by a crash counts as absent.
  auto blocks = tree::FsBlockStore::without_sync(store->blocks().folder());
  if (!blocks) return std::unexpected(TarnelError::from(std::move(blocks.error())));
  return std::shared_ptr<Cache>(new Cache(std::move(store), std::move(ledger), std::move(far), std::move(*blocks)));
}

// Call with the pending lock held. The first time stays until a flush takes the set, while the
// last moves with each addition; tend() weighs both.
void Cache::added_now() {
  const auto now = Clock::now();
  if (!pending_.first_added) pending_.first_added = now;
  pending_.last_added = now;
  anything_pending_.store(true);
}

// Takes the pending lock, so the caller must not hold it. A chunk leaves the writing list only
// after its flush has dealt with it, hence memory is asked before the store.
bool Cache::has_chunk(const cas::Hash32& id) {
  if (anything_pending_.load()) {
    std::lock_guard lock(pending_mutex_);
    if (pending_.chunks.contains(id) || writing_chunk(id)) return true;
  }
  return store_->has_chunk_to_send(id);
}

// Only lists of mapped files are remembered. They are filed under the id of the map's content, so
// they cannot go stale. A failure is not remembered, and nodes that arrive later are found on the
// next call.
std::optional<std::vector<cas::ChunkRef>> Cache::chunk_list(const cas::FileSpec& file) {
  if (!file.mapped) {
    auto chunks = store_->file_chunks(file);
    if (!chunks) return std::nullopt;
    return std::move(*chunks);
  }
  {
    std::shared_lock lock(chunk_lists_mutex_);
    if (auto found = chunk_lists_.find(file.id); found != chunk_lists_.end()) return found->second;
  }
  auto chunks = store_->file_chunks(file);
  if (!chunks) return std::nullopt;
  std::lock_guard lock(chunk_lists_mutex_);
  // The lists are dropped all at once: with 260000 references held, a list of 5000 empties the map
  // and is then its only entry. A single list above the limit is still remembered.
  if (chunk_lists_refs_ + chunks->size() > kMostListedChunks) {
    chunk_lists_.clear();
    chunk_lists_refs_ = 0;
  }
  // Two threads may have read the same list; only the one whose entry went in adds to the count.
  if (chunk_lists_.try_emplace(file.id, *chunks).second) chunk_lists_refs_ += chunks->size();
  return std::move(*chunks);
}

Cache::~Cache() {
  // The flushing threads use this object, so they must end before its members go. Holding the lock
  // while joining is possible because a flush does not take it.
  std::lock_guard lock(behind_mutex_);
  for (std::thread& flushing : behind_) flushing.join();
}

// Tells whether all pending bytes together, not just these, have reached the threshold. Chunks
// already waiting or being written are skipped and not counted twice.
bool Cache::add_pending(std::vector<std::pair<cas::Hash32, SharedChunk>> chunks, std::uint64_t threshold) {
  std::lock_guard lock(pending_mutex_);
  for (auto& [id, bytes] : chunks) {
    if (pending_.chunks.contains(id) || writing_chunk(id)) continue;
    pending_.order.push_back(id);
    // The size is read before the next line moves the chunk away.
    pending_.bytes += bytes->size();
    pending_.chunks.emplace(id, std::move(bytes));
  }
  added_now();
  return pending_.bytes >= threshold;
}

// Call with the pending lock held, as for writing_record().
bool Cache::writing_chunk(const cas::Hash32& id) const {
  return std::ranges::any_of(pending_.writing, [&](const auto& waiting) { return waiting->chunks.contains(id); });
}

const Keep* Cache::writing_record(const cas::Hash32& key) const {
  // The newest flush holds the newest record.
  for (auto waiting = pending_.writing.rbegin(); waiting != pending_.writing.rend(); ++waiting) {
    if (auto found = (*waiting)->records.find(key); found != (*waiting)->records.end()) return &found->second;
  }
  return nullptr;
}

// The caller that fills the set pays for the flush. Records left pending by a busy ledger are no
// failure here; only an error refuses the chunks.
Taken<void> Cache::hand_chunks(std::vector<std::pair<cas::Hash32, SharedChunk>> chunks, std::uint64_t threshold) {
  if (!add_pending(std::move(chunks), threshold)) return {};
  if (auto flushed = flush(); !flushed) return std::unexpected(Refusal{Refusal::Kind::Disk, flushed.error()});
  return {};
}

// Waiting for the oldest bounds what waits in memory: a put that fills the
// cache again while three flushes are writing stops taking bytes until the
// first ends.
FlushTicket Cache::flush_behind() {
  // Shared, so that the task outlives a thread that failed to start and can still be run below;
  // the ticket gets its result either way.
  auto task = std::make_shared<std::packaged_task<IoResult<void>()>>([this]() -> IoResult<void> {
    if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
    return {};
  });
  FlushTicket ticket = task->get_future().share();
  std::lock_guard lock(behind_mutex_);
  // A finished thread also keeps its place until it is joined, and the oldest is joined first.
  while (behind_.size() >= kFlushesBehind) {
    behind_.front().join();
    behind_.pop_front();
  }
  try {
    behind_.emplace_back([task] { (*task)(); });
  } catch (const std::system_error&) {
    // No thread to spare: the put flushes, as it would without one.
    (*task)();
  }
  return ticket;
}

// Looks in memory only; callers go on to the ledger themselves. The lock is passed as proof that
// it is held. The pending record comes first because it is newer than any being written.
std::optional<std::vector<std::uint8_t>> Cache::record_bytes(const cas::Hash32& key,
                                                             std::unique_lock<std::mutex>& pending) {
  if (auto found = pending_.records.find(key); found != pending_.records.end()) return found->second.bytes;
  if (const Keep* found = writing_record(key)) return found->bytes;
  (void)pending;
  return std::nullopt;
}

// Enters with the pending lock held and returns with it released, except when closed. The locks
// taken after the unlock are thus never taken under it.
Taken<void> Cache::keep_locked(const cas::Hash32& key, std::vector<Part> parts,
                               std::unique_lock<std::mutex>& pending) {
  if (pending_.closed) return std::unexpected(Refusal{Refusal::Kind::Closed, {}});
  Record record{key, seconds_now(), std::move(parts)};
  const std::uint64_t size = record.size();
  Keep keep{record.encode(), Keep::Expect::Any, {}, key, far_->has_sending_client()};
  pending_.records.insert_or_assign(key, std::move(keep));
  // Numbers each put, so that a flush can say through which put its records reach and flush_kept()
  // can tell whether a loss concerns it.
  pending_.newest = ++pending_.kept;
  added_now();
  pending.unlock();
  // A new put for the key ends its disowning, even if the parts are the same as before.
  if (anything_disowned_.load(std::memory_order_acquire)) {
    std::lock_guard lock(disowned_mutex_);
    disowned_.erase(key);
  }
  far_->asking().forget_missing(key);
  counters_.add(Count::Puts);
  counters_.add(Count::BytesIn, size);
  return {};
}

Taken<void> Cache::keep(const cas::Hash32& key, std::vector<Part> parts) {
  std::unique_lock pending(pending_mutex_);
  return keep_locked(key, std::move(parts), pending);
}

// Old parts stay unless a new one has the same kind: old kinds 1 and 2 with a new 2 give the new
// 2, then the old 1. The lock is held from the read to the put, so two calls at once do not lose
// each other's parts. An old record that cannot be decoded is replaced whole.
Taken<void> Cache::keep_beside(const cas::Hash32& key, std::vector<Part> parts) {
  std::unique_lock pending(pending_mutex_);
  auto bytes = record_bytes(key, pending);
  if (!bytes) bytes = ledger_->get(key);
  if (bytes) {
    if (auto old = Record::decode(key, *bytes)) {
      std::vector<Part> kept_old;
      for (Part& part : old->parts) {
        const bool replaced = std::ranges::any_of(parts, [&](const Part& p) { return p.kind == part.kind; });
        if (!replaced) kept_old.push_back(std::move(part));
      }
      parts.insert(parts.end(), kept_old.begin(), kept_old.end());
    }
  }
  return keep_locked(key, std::move(parts), pending);
}

bool Cache::is_disowned(const Record& record) {
  if (!anything_disowned_.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(disowned_mutex_);
  auto found = disowned_.find(record.key);
  // The whole record is compared, so a different one under the same key is not disowned.
  return found != disowned_.end() && found->second == record;
}

// Says nothing about the chunks, which callers check with all_chunks_here(). Memory before ledger
// matters: a flush writes records to the ledger before it drops them from memory.
std::optional<Record> Cache::record_here(const cas::Hash32& key) {
  std::optional<std::vector<std::uint8_t>> bytes;
  if (anything_pending_.load()) {
    std::unique_lock pending(pending_mutex_);
    bytes = record_bytes(key, pending);
  }
  if (!bytes) bytes = ledger_->get(key);
  if (!bytes) return std::nullopt;
  auto record = Record::decode(key, *bytes);
  if (!record || is_disowned(*record)) return std::nullopt;
  return record;
}

bool Cache::holds_in_memory(const cas::Hash32& key) {
  if (!anything_pending_.load()) return false;
  std::unique_lock pending(pending_mutex_);
  return record_bytes(key, pending).has_value();
}

// Gives the list only if every chunk can be had. A miss gets one more look after the store has
// refreshed, and a failed refresh counts as a miss.
std::optional<std::vector<cas::ChunkRef>> Cache::chunks_here(const cas::FileSpec& file) {
  auto chunks = chunk_list(file);
  if (!chunks) return std::nullopt;
  auto all_here = [&] {
    return std::ranges::all_of(*chunks, [&](const cas::ChunkRef& ref) { return has_chunk(ref.id); });
  };
  if (all_here()) return std::move(*chunks);
  if (!store_->refresh()) return std::nullopt;
  if (all_here()) return std::move(*chunks);
  return std::nullopt;
}

bool Cache::all_chunks_here(const Record& record) {
  return std::ranges::all_of(record.parts, [&](const Part& part) { return chunks_here(part.file).has_value(); });
}

// The shared pointer keeps the bytes alive after the flush that holds them lets go.
SharedChunk Cache::pending_chunk(const cas::Hash32& id) {
  if (!anything_pending_.load()) return nullptr;
  std::lock_guard lock(pending_mutex_);
  if (auto found = pending_.chunks.find(id); found != pending_.chunks.end()) return found->second;
  for (const auto& waiting : pending_.writing) {
    if (auto found = waiting->chunks.find(id); found != waiting->chunks.end()) return found->second;
  }
  return nullptr;
}

SharedChunk Cache::chunk(const cas::Hash32& id) {
  if (SharedChunk held = pending_chunk(id)) return held;
  auto stored = store_->chunk(id);
  if (!stored || !*stored) return nullptr;
  return std::make_shared<const std::vector<std::uint8_t>>((*stored)->begin(), (*stored)->end());
}

// Missing or wrongly sized chunks are skipped and the rest still reach the sink, so on false the
// caller must throw away what it gathered. An unreadable chunk list passes only for an empty file.
bool Cache::each_piece(const cas::FileSpec& file,
                       const std::function<void(std::span<const std::uint8_t>)>& sink) {
  auto chunks = chunk_list(file);
  if (!chunks) return file.size == 0;
  bool whole = true;
  std::uint64_t total = 0;
  for (const cas::ChunkRef& ref : *chunks) {
    total += ref.length;
    SharedChunk bytes = chunk(ref.id);
    if (!bytes || bytes->size() != ref.length) {
      whole = false;
      continue;
    }
    sink(*bytes);
  }
  return whole && total == file.size;
}

std::optional<std::vector<std::uint8_t>> Cache::read(const cas::FileSpec& file, std::uint64_t limit) {
  if (file.size > limit) return std::nullopt;
  auto chunks = chunks_here(file);
  if (!chunks) return std::nullopt;
  std::uint64_t total = 0;
  for (const cas::ChunkRef& ref : *chunks) total += ref.length;
  // Besides refusing a wrong list, this keeps every subspan below within the answer.
  if (total != file.size) return std::nullopt;
  // Each chunk goes straight to its place in the answer.
  std::vector<std::uint8_t> bytes(file.size);
  std::uint64_t at = 0;
  for (const cas::ChunkRef& ref : *chunks) {
    if (!read_chunk_into(ref, std::span(bytes).subspan(at, ref.length))) return std::nullopt;
    at += ref.length;
  }
  return bytes;
}

std::optional<std::vector<SendPlace>> Cache::places_to_send(const cas::FileSpec& file) {
  auto chunks = chunks_here(file);
  if (!chunks) return std::nullopt;
  std::vector<SendPlace> places;
  std::uint64_t total = 0;
  // Room to read a chunk into only for one that has yet to prove itself:
  // the others are sent from their files, and a reply asks for no memory.
  platform::Bytes room;
  for (const cas::ChunkRef& ref : *chunks) {
    // A chunk still in memory has no place in a file, so the whole request is given up.
    if (pending_chunk(ref.id)) return std::nullopt;
    auto from = store_->proven_place(ref.id, ref.length);
    if (!from) {
      room.resize_for_overwrite(ref.length);  // unused when the chunk is sent from its file
      auto found = store_->chunk_to_send(ref.id, room);
      // No file here means that the bytes were read into the room instead, which cannot be given
      // as a place.
      if (!found || !*found || !(*found)->file) return std::nullopt;
      from = std::move(**found);
    }
    total += ref.length;
    // Neighbours in one file become one place: offset 100 with length 50, then offset 150 with
    // length 30, give offset 100 with length 80.
    if (!places.empty() && places.back().file == from->file &&
        places.back().offset + places.back().length == from->offset) {
      places.back().length += ref.length;
      continue;
    }
    places.push_back({std::move(from->file), from->offset, ref.length});
  }
  if (total != file.size) return std::nullopt;
  return places;
}

// The span must be as long as the chunk. The bytes come from memory, from the store, which may
// fill the span itself and name no file, or from the place in the file that it names.
bool Cache::read_chunk_into(const cas::ChunkRef& ref, std::span<std::uint8_t> into) {
  if (SharedChunk held = pending_chunk(ref.id)) {
    if (held->size() != into.size()) return false;
    std::memcpy(into.data(), held->data(), into.size());
    return true;
  }
  auto from = store_->chunk_to_send(ref.id, into);
  if (!from || !*from) return false;
  if (!(*from)->file) return true;
  return !platform::read_exact_at((*from)->file->get(), (*from)->offset, into);
}

// A record whose chunks are not all here is handed on to ask_far() with the request. A record
// without parts counts as a miss.
std::optional<Found> Cache::find(const cas::Hash32& key) {
  std::optional<Record> here = record_here(key);
  std::optional<Found> found;
  if (here && all_chunks_here(*here)) {
    found = Found{std::move(*here), Place::Here};
  } else {
    found = ask_far(key, here, true);
  }
  if (!found || found->record.parts.empty()) {
    counters_.add(Count::Misses);
    return std::nullopt;
  }
  // Indexed by the numbers of Place, so the order must follow that enum.
  static constexpr Count kByPlace[] = {Count::HitsHere, Count::HitsLan, Count::HitsTolva};
  counters_.add(kByPlace[static_cast<std::size_t>(found->place)]);
  return found;
}

// Asks the far side without the content. The last test covers its answer too, since a disowned
// record may come back from there. Neither hits nor misses are counted here.
std::optional<Record> Cache::known(const cas::Hash32& key) {
  std::optional<Record> record = record_here(key);
  if (!record || !all_chunks_here(*record)) {
    auto far = ask_far(key, std::nullopt, false);
    record = far ? std::optional<Record>(std::move(far->record)) : std::nullopt;
  }
  if (!record || record->parts.empty() || is_disowned(*record)) return std::nullopt;
  return record;
}

void Cache::disown(const Record& record) {
  std::lock_guard lock(disowned_mutex_);
  // When full, all are forgotten at once, and records disowned earlier count again.
  if (disowned_.size() >= kMostDisowned) disowned_.clear();
  disowned_.insert_or_assign(record.key, record);
  anything_disowned_.store(true, std::memory_order_release);
}

// Sorts the chunks into up to two batches, one compressed and one raw, each opened only when a
// chunk needs it. Both must finish before the flush may write its records.
IoResult<void> Cache::write_chunks(const Waiting& waiting) {
  if (waiting.order.empty()) return {};
  std::optional<workspace::store::Batch> packed;
  std::optional<workspace::store::Batch> as_is;
  for (const cas::Hash32& id : waiting.order) {
    const SharedChunk& bytes = waiting.chunks.at(id);
    const bool shrinks = lz4_shrinks(*bytes);
    std::optional<workspace::store::Batch>& batch = shrinks ? packed : as_is;
    if (!batch) {
      batch.emplace(store_->batch(shrinks ? cas::packframe::Transform::Lz4 : cas::packframe::Transform::Raw));
      if (waiting.bytes <= kMostPooledFlush) batch->share_memory(pack_room_);
    }
    if (auto added = batch->add_named(id, *bytes); !added) return std::unexpected(store_failure(added.error()));
  }
  for (std::optional<workspace::store::Batch>* batch : {&packed, &as_is}) {
    if (!*batch) continue;
    if (auto finished = std::move(**batch).finish(); !finished) {
      return std::unexpected(store_failure(finished.error()));
    }
  }
  return {};
}

IoResult<void> Cache::write_records(const Waiting& waiting) {
  std::vector<Keep> keeps;
  for (const auto& [key, keep] : waiting.records) keeps.push_back(keep);
  if (keeps.empty()) return {};
  return ledger_->keep(keeps);
}

IoResult<Cache::Flushed> Cache::flush() { return flush_in_turn({}); }

// Answers for everything kept before the call, including puts that an earlier flush took and lost.
// If puts through 3 were lost and 5 were kept, the first call reports the loss and sets the told
// mark to 5; the next sees 3 below 5 and does not repeat it.
IoResult<void> Cache::flush_kept() {
  std::uint64_t asked_through = 0;
  {
    std::lock_guard lock(pending_mutex_);
    asked_through = pending_.kept;
  }
  // Told in turn: no later flush can have lost records yet.
  bool lost_untold = false;
  IoResult<Flushed> flushed = flush_in_turn([&] {
    std::lock_guard lock(pending_mutex_);
    lost_untold = pending_.lost_through > pending_.told_through;
    pending_.told_through = std::max(pending_.told_through, asked_through);
  });
  if (!flushed) return std::unexpected(flushed.error());
  if (*flushed == Flushed::LeftPending) {
    return std::unexpected(IoFailure::of(std::errc::timed_out, "another program held the list of what is kept too long"));
  }
  if (lost_untold) return std::unexpected(IoFailure::of(std::errc::io_error, "an earlier write of it failed"));
  return {};
}

// Call with the pending lock held and the set still in the writing list, since its position there
// shows which flushes are newer. A record gives way to a newer one, pending or taken by a later
// flush, so that old bytes are not written over new. False means too many are waiting, and the
// records count as lost.
bool Cache::put_back(const Waiting& waiting) {
  if (pending_.records.size() + waiting.records.size() > kMostWaitingRecords) return false;
  const auto later = std::ranges::find_if(pending_.writing, [&](const auto& w) { return w.get() == &waiting; });
  for (const auto& [key, keep] : waiting.records) {
    const bool newer_taken = std::any_of(later == pending_.writing.end() ? later : later + 1, pending_.writing.end(),
                                         [&](const auto& w) { return w->records.contains(key); });
    if (!newer_taken) pending_.records.try_emplace(key, keep);
  }
  pending_.newest = std::max(pending_.newest, waiting.newest);
  added_now();
  return true;
}

// A flush that finds nothing pending still waits for its turn: an answer
// that everything kept is written must not come before the records of a
// flush still writing.
IoResult<Cache::Flushed> Cache::flush_in_turn(const std::function<void()>& in_turn) {
  std::shared_ptr<Waiting> waiting;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(pending_mutex_);
    // Drawn under the same lock that takes the set, so turns follow the order of the puts and a
    // newer record is written after an older one.
    number = ++pending_.flushes_begun;
    if (!pending_.order.empty() || !pending_.records.empty()) {
      pending_.first_added.reset();
      waiting = std::make_shared<Waiting>();
      waiting->order = std::exchange(pending_.order, {});
      waiting->chunks = std::exchange(pending_.chunks, {});
      waiting->records = std::exchange(pending_.records, {});
      waiting->bytes = std::exchange(pending_.bytes, 0);
      waiting->newest = pending_.newest;
      // Listed before the lock is released, so readers find the data at any moment.
      pending_.writing.push_back(waiting);
    }
  }
  IoResult<Flushed> written = Flushed::Written;
  // Done outside the turn, so that several flushes can write chunks at once.
  if (waiting) {
    if (auto wrote = write_chunks(*waiting); !wrote) written = std::unexpected(wrote.error());
  }
  std::unique_lock turn(turn_mutex_);
  // Flush 3 waits until 2 are done. Each number drawn must come to the end of this function, or
  // all later flushes would wait for ever; that is why failures are carried along in the result
  // instead of returned.
  turn_changed_.wait(turn, [&] { return flushes_done_ + 1 == number; });
  if (waiting) {
    if (written) {
      // Records are left out when their chunks could not be written.
      if (auto wrote = write_records(*waiting); !wrote) written = std::unexpected(wrote.error());
    }
    // Queued only once the ledger has them. One that cannot be decoded is queued with size 0.
    if (written) {
      for (const auto& [key, keep] : waiting->records) {
        if (!keep.send) continue;
        auto record = Record::decode(key, keep.bytes);
        far_->queue(key, record ? record->size() : 0);
      }
    }
    std::lock_guard lock(pending_mutex_);
    // The chunks are written; the records wait for a later flush.
    if (!written && written.error().timed_out() && put_back(*waiting)) written = Flushed::LeftPending;
    // Must come after put_back(), which looks for the set in this list.
    std::erase(pending_.writing, waiting);
    anything_pending_.store(!pending_.chunks.empty() || !pending_.records.empty() || !pending_.writing.empty());
    if (!written && !waiting->records.empty()) pending_.lost_through = std::max(pending_.lost_through, waiting->newest);
  }
  if (waiting && !written) counters_.add(Count::LostToTheDisk, waiting->records.size());
  // Runs after the pending lock is released, because flush_kept() takes it in there, and before
  // the next flush gets its turn.
  if (in_turn) in_turn();
  flushes_done_ = number;
  turn_changed_.notify_all();
  return written;
}

// Puts at 0, 100 and 200 ms followed by quiet are due at 450 ms; puts that keep coming are due 1 s
// after the first. The flush runs after the block, as it takes the same lock.
void Cache::tend() {
  bool due = false;
  {
    std::lock_guard lock(pending_mutex_);
    const auto now = Clock::now();
    if (pending_.bytes >= kFlushAt) {
      due = true;
    } else if (pending_.first_added && now - *pending_.first_added >= kFlushAfterFirst) {
      due = true;
    } else if (pending_.first_added && pending_.last_added && now - *pending_.last_added >= kFlushWhenQuiet) {
      due = true;
    }
  }
  if (due) (void)flush();
}

// Refuses later puts through keep_locked() but writes nothing: what is pending still needs a
// flush.
void Cache::close() {
  std::lock_guard lock(pending_mutex_);
  pending_.closed = true;
}

bool Cache::is_closed() {
  std::lock_guard lock(pending_mutex_);
  return pending_.closed;
}

Json Cache::stats_json() {
  Json stats = Json::object();
  for (std::size_t i = 0; i < kCountNames.size(); ++i) stats.set(kCountNames[i], Json(counters_.at(i)));
  // Counts the ledger alone, without records still waiting in memory.
  stats.set("records_here", Json(static_cast<std::uint64_t>(ledger_->len())));
  far_->add_stats(stats);
  return stats;
}

// Gives the bytes as kept, without decoding them or checking for chunks or disowning.
std::optional<std::vector<std::uint8_t>> Cache::record_bytes_of(const cas::Hash32& key) {
  {
    std::unique_lock pending(pending_mutex_);
    if (auto bytes = record_bytes(key, pending)) return bytes;
  }
  return ledger_->get(key);
}

std::uint64_t Cache::queue_unsent() {
  if (!far_->has_sending_client()) return 0;
  std::uint64_t count = 0;
  for (const cas::Hash32& key : ledger_->unsent()) {
    auto bytes = ledger_->get(key);
    auto record = bytes ? Record::decode(key, *bytes) : std::nullopt;
    // A record that is gone or cannot be decoded is still queued, with size 0, and counted.
    far_->queue(key, record ? record->size() : 0);
    ++count;
  }
  return count;
}

}  // namespace tarnel::ddc
