#pragma once
// The asking machinery's shared state. A request never talks to the
// network itself: it finds or makes a shared job for its key, background
// workers ask for whole batches of jobs at once, and the request waits on
// its job for a bounded time.
//
// Locks: the jobs lock before a job's lock, never the other way; the
// missing lock and the first-byte lock are taken alone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "ddc/budget.h"
#include "ddc/record.h"

namespace tarnel::ddc {

// Where a found record came from.
enum class Place : std::uint8_t { Here = 0, Lan = 1, Tolva = 2 };

struct Found {
  Record record;
  Place place = Place::Here;
};

inline constexpr std::size_t kMostJobs = 4096;
inline constexpr std::size_t kMostInBatch = 256;
inline constexpr auto kMissingFor = std::chrono::seconds(20);

struct Job {
  using Clock = std::chrono::steady_clock;

  Job(const cas::Hash32& key, bool with_content, std::optional<std::vector<std::uint8_t>> remembered)
      : key(key), with_content(with_content), remembered(std::move(remembered)) {}

  const cas::Hash32 key;
  const bool with_content;
  const Clock::time_point created = Clock::now();
  // The record bytes the cache held for the key when the job was made.
  const std::optional<std::vector<std::uint8_t>> remembered;
  std::atomic<std::uint64_t> waiters{0};

  std::mutex mutex;
  std::optional<Found> record;
  bool completed = false;
  std::optional<Found> result;
  Clock::time_point last_activity = created;
  std::condition_variable done;

  // A sign of progress: the waiters' patience starts again.
  void touch();
};

using SharedJob = std::shared_ptr<Job>;

// A job whose missing chunks are being brought.
struct Active {
  using Clock = std::chrono::steady_clock;

  Record record;
  // Where the content came from; only ever grows, so that content with one
  // chunk from the server counts as the server's.
  Place place = Place::Here;
  std::deque<cas::ChunkRef> wanted;
  Clock::time_point last_taken;
  Clock::time_point due;
  SharedJob job;
  std::uint64_t in_flight = 0;
  bool failed = false;
  // The content was hashed once already and found short.
  bool second_try = false;
};

// The chunks one entry gave a chunk batch.
struct Group {
  SharedJob job;
  std::vector<cas::ChunkRef> chunks;
};

// What a chunk batch learned, for putting its chunks back where they belong.
struct Fetch {
  std::unordered_set<cas::Hash32> got;        // delivered by the local network
  std::unordered_set<cas::Hash32> lan_asked;  // asked of it, or known to lack
  std::unordered_set<cas::Hash32> deferred;   // not asked of the server: its budget ran out
  // The server was asked for every chunk not deferred, or without a
  // server the local network's fetch ran to its end.
  bool definitive = false;
};

using ChunkHere = std::function<bool(const cas::Hash32& id)>;

inline constexpr std::size_t kMostChunksInBatch = 1024;

struct Jobs {
  using Clock = std::chrono::steady_clock;

  // Chooses the chunks of one batch of about `per_batch` bytes, marks them
  // in flight, and gives them grouped by entry. Entries somebody waits for
  // come first, and one that got nothing for a third of the patience gets
  // at least one chunk.
  std::vector<Group> take(Clock::time_point now, std::uint64_t per_batch, Clock::duration patience,
                          const ChunkHere& here);
  // Ends a batch: what came counts for its entry's place; what did not
  // goes back to the front of its entry's chunks, or fails the entry when
  // the server was asked for it and left it out.
  void settle(const std::vector<Group>& groups, const Fetch& fetch, Clock::time_point now, const ChunkHere& here);

  std::deque<SharedJob> asks;    // the record is still to be found
  std::deque<SharedJob> pieces;  // the record is known; its content is to be brought
  std::list<Active> active;      // its missing chunks are being brought
  std::optional<Clock::time_point> not_before;
  std::unordered_set<cas::Hash32> in_flight;
  // Chunks the local network was asked for and did not give while the
  // server was asked for others: later batches leave them to the server.
  std::unordered_set<cas::Hash32> lan_lacks;
  std::map<std::pair<cas::Hash32, bool>, SharedJob> all;
};

class Asking {
 public:
  bool recently_missing(const cas::Hash32& key);
  void remember_missing(const cas::Hash32& key);
  void forget_missing(const cas::Hash32& key);
  // Takes the job out of the open ones and hands the waiters its result.
  void complete(const SharedJob& job, std::optional<Found> result);

  // The shortest time yet from asking the server for chunks to their
  // first byte: what any batch waits at least, taken off its time before
  // the server's budget is judged.
  std::chrono::steady_clock::duration best_first_byte(std::chrono::steady_clock::duration seen);

  std::mutex jobs_mutex;
  std::condition_variable wake;
  Jobs jobs;
  std::atomic<std::uint64_t> server_budget{kBudgetAtStart};
  std::atomic<std::uint64_t> lan_budget{kBudgetAtStart};
  std::atomic<std::uint64_t> batches{0};
  // The last batch asked of the local network got at least half of it.
  std::atomic<bool> lan_good{false};

 private:
  std::mutex first_byte_mutex_;
  std::chrono::steady_clock::duration best_first_byte_ = std::chrono::steady_clock::duration::max();
  std::mutex missing_mutex_;
  std::unordered_map<cas::Hash32, std::chrono::steady_clock::time_point> missing_;
};

}  // namespace tarnel::ddc
