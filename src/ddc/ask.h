#pragma once
// The asking machinery's shared state. A request never talks to the
// network itself: it finds or makes a shared job for its key, background
// workers ask for whole batches of jobs at once, and the request waits on
// its job for a bounded time.
//
// Locks: the jobs lock before a job's lock, never the other way; the
// missing lock is taken alone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cas/hash32.h"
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

struct Jobs {
  std::deque<SharedJob> asks;    // the record is still to be found
  std::deque<SharedJob> pieces;  // the record is known; its content is to be brought
  std::optional<std::chrono::steady_clock::time_point> not_before;
  std::map<std::pair<cas::Hash32, bool>, SharedJob> all;
};

class Asking {
 public:
  bool recently_missing(const cas::Hash32& key);
  void remember_missing(const cas::Hash32& key);
  void forget_missing(const cas::Hash32& key);
  // Takes the job out of the open ones and hands the waiters its result.
  void complete(const SharedJob& job, std::optional<Found> result);

  std::mutex jobs_mutex;
  std::condition_variable wake;
  Jobs jobs;

 private:
  std::mutex missing_mutex_;
  std::unordered_map<cas::Hash32, std::chrono::steady_clock::time_point> missing_;
};

}  // namespace tarnel::ddc
