// Asking the game's other computers on the local network, then the game's
// server, for what is not here: requests share jobs, the record askers look
// up whole batches of keys at once, the node bringers fetch the file maps
// of found records and finish them, and the piece bringers fetch their
// missing chunks in batches whose size follows how fast they come.

#include "ddc/ask.h"

#include <algorithm>
#include <array>
#include <set>
#include <thread>

#include "ddc/cache.h"
#include "ddc/lan/finding.h"
#include "ddc/server_call.h"

namespace tarnel::ddc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMostMissing = 65535;
constexpr auto kJoinBatch = 4ms;
constexpr auto kAskerIdle = 500ms;
constexpr auto kBringerIdle = 50ms;
constexpr auto kLongestWait = 60s;
constexpr auto kMostWaitStep = 100ms;
constexpr auto kStuckFor = 60s;
constexpr int kRecordAskers = 2;
constexpr int kBringers = 3;
// Below these budgets a piece bringer other than the first waits, unless
// the server has been silent for a whole patience: a small budget is one
// batch's worth, and more batches would only split it.
constexpr std::array<std::uint64_t, kBringers> kBringerThreshold = {0, 1048576, 4194304};

// Somebody may be asked now: the game's server, or a computer of the game
// on the local network.
bool someone_to_ask(const Far& far) { return far.can_ask() || far.has_peers(); }

}  // namespace

void Job::touch() {
  std::lock_guard lock(mutex);
  last_activity = Clock::now();
}

bool Asking::recently_missing(const cas::Hash32& key) {
  std::lock_guard lock(missing_mutex_);
  auto found = missing_.find(key);
  return found != missing_.end() && Clock::now() - found->second < kMissingFor;
}

void Asking::remember_missing(const cas::Hash32& key) {
  std::lock_guard lock(missing_mutex_);
  const auto now = Clock::now();
  if (missing_.size() > kMostMissing) {
    std::erase_if(missing_, [&](const auto& entry) { return now - entry.second >= kMissingFor; });
  }
  if (missing_.size() > kMostMissing) missing_.clear();
  missing_[key] = now;
}

void Asking::forget_missing(const cas::Hash32& key) {
  std::lock_guard lock(missing_mutex_);
  missing_.erase(key);
}

std::chrono::steady_clock::duration Asking::best_first_byte(std::chrono::steady_clock::duration seen) {
  std::lock_guard lock(first_byte_mutex_);
  best_first_byte_ = std::min(best_first_byte_, seen);
  return best_first_byte_;
}

void Asking::complete(const SharedJob& job, std::optional<Found> result) {
  {
    std::lock_guard lock(jobs_mutex);
    auto found = jobs.all.find({job->key, job->with_content});
    if (found != jobs.all.end() && found->second == job) jobs.all.erase(found);
  }
  {
    std::lock_guard lock(job->mutex);
    job->completed = true;
    job->result = std::move(result);
  }
  job->done.notify_all();
}

SharedJob Cache::job_for(const cas::Hash32& key, const std::optional<Record>& record, bool with_content) {
  std::optional<std::vector<std::uint8_t>> remembered = record_bytes_of(key);
  Asking& asking = far_->asking();
  std::lock_guard lock(asking.jobs_mutex);
  if (auto found = asking.jobs.all.find({key, with_content}); found != asking.jobs.all.end()) return found->second;
  if (asking.jobs.all.size() >= kMostJobs) return nullptr;
  auto job = std::make_shared<Job>(key, with_content, std::move(remembered));
  if (record) {
    job->record = Found{*record, Place::Here};
    asking.jobs.pieces.push_back(job);
  } else {
    asking.jobs.asks.push_back(job);
  }
  asking.jobs.all.emplace(std::pair{key, with_content}, job);
  asking.wake.notify_all();
  return job;
}

std::optional<Found> Cache::ask_far(const cas::Hash32& key, const std::optional<Record>& record, bool with_content) {
  Far& far = *far_;
  if (!someone_to_ask(far)) return std::nullopt;
  if (far.asking().recently_missing(key)) return std::nullopt;
  const bool up = far.is_up();
  SharedJob job = job_for(key, record, with_content);
  if (!job) return std::nullopt;
  if (!up && !far.has_peers()) return std::nullopt;
  const auto patience = std::chrono::duration_cast<Clock::duration>(far.patience());
  job->waiters.fetch_add(1);
  std::unique_lock lock(job->mutex);
  const auto began = Clock::now();
  while (!job->completed) {
    const auto now = Clock::now();
    const auto waited = now - began;
    const auto idle = job->record ? std::min(waited, now - job->last_activity) : waited;
    if (!someone_to_ask(far) || idle >= patience || waited >= kLongestWait || far.stopping()) break;
    job->done.wait_for(lock, std::min<Clock::duration>(patience - idle, kMostWaitStep));
  }
  std::optional<Found> answer;
  if (job->completed) {
    answer = job->result;
  } else if (job->record) {
    lock.unlock();
    far.check_patience();
    lock.lock();
  }
  lock.unlock();
  job->waiters.fetch_sub(1);
  return answer;
}

void Cache::look_ahead(const cas::Hash32& key, bool with_content) {
  if (!someone_to_ask(*far_) || far_->asking().recently_missing(key)) return;
  if (record_here(key)) return;
  (void)job_for(key, std::nullopt, with_content);
}

std::optional<Record> Cache::answer_of(const cas::Hash32& key, std::span<const std::uint8_t> bytes) {
  auto record = Record::decode(key, bytes);
  if (!record || is_disowned(*record)) return std::nullopt;
  return record;
}

void Cache::ask_for(const std::vector<SharedJob>& taken) {
  Far& far = *far_;
  Asking& asking = far.asking();
  const auto start = Clock::now();
  std::set<cas::Hash32> unique;
  for (const SharedJob& job : taken) unique.insert(job->key);
  std::vector<cas::Hash32> keys(unique.begin(), unique.end());
  std::map<cas::Hash32, Found> answers;
  const auto patience = std::chrono::duration_cast<Clock::duration>(far.patience());
  // A key goes on to the server unless a peer's answer was taken: a peer
  // whose record does not decode, or one disowned here, must not keep the
  // server from being asked, nor make the key count as missing.
  for (auto& [key, bytes] : lan::find(far.lan(), keys, start + patience / 3, counters_)) {
    if (auto record = answer_of(key, bytes)) {
      answers.emplace(key, Found{std::move(*record), Place::Lan});
      std::erase(keys, key);
    }
  }
  // Only the game's server answering that it has no such record makes a
  // miss worth remembering: a neighbour may keep the record a moment
  // later, or hold it still in memory.
  bool definitive = false;
  if (!keys.empty() && far.has_sending_client()) {
    auto deadline = start + patience * 5 / 6;
    deadline = std::max(deadline, Clock::now());
    auto got = std::make_shared<std::map<cas::Hash32, platform::Bytes>>();
    const Called called = server_call(far_, deadline, [keys, got](const tolva_client::Tolva& client) {
      auto found = client.cached(false, keys);
      if (!found) return tolva_client::TolvaResult<void>(std::unexpected(found.error()));
      *got = std::move(*found);
      return tolva_client::TolvaResult<void>();
    });
    definitive = called == Called::Done;
    if (definitive) {
      for (const auto& [key, bytes] : *got) {
        if (auto record = answer_of(key, bytes)) answers.emplace(key, Found{std::move(*record), Place::Tolva});
      }
    }
  }
  for (const SharedJob& job : taken) {
    auto found = answers.find(job->key);
    if (found == answers.end()) {
      if (definitive) asking.remember_missing(job->key);
      asking.complete(job, std::nullopt);
      continue;
    }
    if (!job->with_content || found->second.record.parts.empty()) {
      asking.complete(job, found->second);
      continue;
    }
    {
      std::lock_guard lock(job->mutex);
      job->record = found->second;
      job->last_activity = Clock::now();
    }
    std::lock_guard lock(asking.jobs_mutex);
    asking.jobs.pieces.push_back(job);
    asking.wake.notify_all();
  }
}

namespace {

// Takes up to a batch of jobs off `queue`, letting late ones join first.
std::vector<SharedJob> take_batch(std::deque<SharedJob>& queue, std::unique_lock<std::mutex>& lock) {
  if (queue.size() < kMostInBatch) {
    lock.unlock();
    std::this_thread::sleep_for(kJoinBatch);
    lock.lock();
  }
  std::vector<SharedJob> taken;
  while (!queue.empty() && taken.size() < kMostInBatch) {
    taken.push_back(std::move(queue.front()));
    queue.pop_front();
  }
  return taken;
}

void record_asker(std::shared_ptr<Cache> cache) {
  Far& far = cache->far();
  Asking& asking = far.asking();
  while (!far.stopping()) {
    std::unique_lock lock(asking.jobs_mutex);
    if (asking.jobs.asks.empty()) {
      asking.wake.wait_for(lock, kAskerIdle);
      continue;
    }
    std::vector<SharedJob> taken = take_batch(asking.jobs.asks, lock);
    lock.unlock();
    if (!taken.empty()) cache->ask_for(taken);
  }
}

// Takes out the first entry that `pick` chooses, for finishing.
template <typename Pick>
std::optional<Active> take_entry(Jobs& jobs, Pick pick) {
  auto found = std::ranges::find_if(jobs.active, pick);
  if (found == jobs.active.end()) return std::nullopt;
  Active entry = std::move(*found);
  jobs.active.erase(found);
  return entry;
}

// The first thread only finishes and abandons entries; the others also
// take pieces jobs and bring their file-map nodes, which may take a minute.
void node_bringer(std::shared_ptr<Cache> cache, int index) {
  Far& far = cache->far();
  Asking& asking = far.asking();
  std::unique_lock lock(asking.jobs_mutex);
  while (!far.stopping()) {
    auto done = take_entry(asking.jobs, [](const Active& a) { return a.in_flight == 0 && (a.failed || a.wanted.empty()); });
    if (done) {
      lock.unlock();
      cache->finish(std::move(*done));
      lock.lock();
      continue;
    }
    const bool server_ok = far.can_ask();
    const bool takes = index != 0 && (server_ok || far.has_peers());
    if (!server_ok) {
      // Nobody to bring the rest from and nobody waiting: an old entry is
      // given up rather than held for good.
      const auto now = Clock::now();
      auto stuck = take_entry(asking.jobs, [&](const Active& a) {
        return a.in_flight == 0 && a.job->waiters.load() == 0 && now - a.job->created >= kStuckFor;
      });
      if (stuck) {
        stuck->failed = true;
        lock.unlock();
        cache->finish(std::move(*stuck));
        lock.lock();
        continue;
      }
    }
    const bool paused = asking.jobs.not_before && Clock::now() < *asking.jobs.not_before;
    if (!takes || asking.jobs.pieces.empty() || paused) {
      asking.wake.wait_for(lock, kBringerIdle);
      continue;
    }
    lock.unlock();
    std::this_thread::sleep_for(kJoinBatch);
    lock.lock();
    std::vector<SharedJob> taken;
    while (!asking.jobs.pieces.empty() && taken.size() < kMostInBatch) {
      taken.push_back(std::move(asking.jobs.pieces.front()));
      asking.jobs.pieces.pop_front();
    }
    if (taken.empty()) continue;
    lock.unlock();
    cache->bring_nodes(taken);
    lock.lock();
  }
}

void piece_bringer(std::shared_ptr<Cache> cache, int index) {
  Far& far = cache->far();
  Asking& asking = far.asking();
  const auto patience = std::chrono::duration_cast<Clock::duration>(far.patience());
  const ChunkHere here = [&cache](const cas::Hash32& id) { return cache->has_chunk(id); };
  std::unique_lock lock(asking.jobs_mutex);
  while (!far.stopping()) {
    const bool server_ok = far.can_ask();
    const std::optional<std::uint64_t> budget = turn_budget(
        server_ok, far.has_peers(), asking.server_budget.load(), asking.lan_budget.load(), asking.lan_good.load());
    const bool idle = !budget || (server_ok && *budget < kBringerThreshold[static_cast<std::size_t>(index)] &&
                                  far.since_heard() < patience);
    if (idle) {
      asking.wake.wait_for(lock, kBringerIdle);
      continue;
    }
    const std::uint64_t per_batch = std::max(*budget / (asking.batches.load() + 1), kLeastBudget);
    std::vector<Group> groups = asking.jobs.take(Clock::now(), per_batch, patience, here);
    if (groups.empty()) {
      asking.wake.wait_for(lock, kBringerIdle);
      continue;
    }
    asking.batches.fetch_add(1);
    lock.unlock();
    cache->fetch_batch(groups);
    asking.batches.fetch_sub(1);
    lock.lock();
  }
}

template <typename Work>
void start_detached(const std::shared_ptr<Cache>& cache, Work work) {
  cache->far().worker_began();
  try {
    std::thread([cache, work = std::move(work)] {
      work();
      cache->far().worker_ended();
    }).detach();
  } catch (const std::system_error&) {
    // A thread that cannot be started is missing; the others do its work.
    cache->far().worker_ended();
  }
}

}  // namespace

namespace far {

void start(const std::shared_ptr<Cache>& cache) {
  if (cache->far().has_sending_client()) {
    start_detached(cache, [cache] {
      Far& far = cache->far();
      while (auto batch = far.take_batch()) {
        Outcome outcome = cache->send(*batch);
        if (outcome.failure) {
          far.fail_with(*outcome.failure);
        } else {
          far.mark_up();
        }
        cache->counters().add(Count::NotSent, outcome.given_up);
        (void)cache->ledger().sent(outcome.done);
        far.end_batch(*batch, outcome);
      }
    });
  }
  for (int i = 0; i < kRecordAskers; ++i) start_detached(cache, [cache] { record_asker(cache); });
  for (int i = 0; i < kBringers; ++i) start_detached(cache, [cache, i] { piece_bringer(cache, i); });
  for (int i = 0; i < kBringers; ++i) start_detached(cache, [cache, i] { node_bringer(cache, i); });
}

}  // namespace far

}  // namespace tarnel::ddc
