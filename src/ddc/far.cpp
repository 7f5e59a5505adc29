/*
 * Keeps two states for the link, each under its own mutex: whether the server is being left alone,
 * and which records wait to be sent. A record goes in through queue(), leaves in a batch from
 * take_batch() once enough records, bytes or time have gathered, and is settled by end_batch(),
 * which puts the unsent ones back after a failure. A failure reported through fail_with() or
 * mark_away() holds batches back for a growing wait, until that passes, mark_up() is called or a
 * flush lifts it. Flushes, the stop and the sender wake each other through one condition variable.
 */
#include "ddc/far.h"

#include <algorithm>
#include <set>
#include <thread>

namespace tarnel::ddc {
namespace {

using namespace std::chrono_literals;

constexpr auto kMostBackoff = std::chrono::seconds(60);
constexpr auto kLongAway = std::chrono::seconds(300);
constexpr std::uint64_t kDueBytes = 16777216;
constexpr std::size_t kDueCount = 1024;
constexpr std::uint64_t kBatchBytes = 67108864;
constexpr auto kQuiet = std::chrono::seconds(2);
constexpr auto kOldest = std::chrono::seconds(15);
constexpr auto kLookAgain = std::chrono::milliseconds(200);

std::shared_ptr<const tolva_client::Tolva> asking_client_for(
    const std::shared_ptr<const tolva_client::Tolva>& client, std::chrono::seconds patience) {
  if (!client) return nullptr;
  return std::make_shared<const tolva_client::Tolva>(
      client->address(), client->key(), std::chrono::duration_cast<std::chrono::milliseconds>(2 * patience));
}

// These do not pass within seconds, so fail_with() gives them kLongAway where other errors start
// from 2 s.
bool keeps_away_long(const tolva_client::TolvaError& error) {
  using Kind = tolva_client::TolvaErrorKind;
  if (error.kind == Kind::PlainHttp || error.kind == Kind::CurlMissing) return true;
  return error.kind == Kind::Server && (error.status == 401 || error.status == 403);
}

}  // namespace

Far::Far(std::shared_ptr<const tolva_client::Tolva> client, std::chrono::seconds patience,
         std::shared_ptr<lan::Peers> lan)
    : patience_(patience),
      sending_client_(client),
      asking_client_(asking_client_for(client, patience)),
      lan_(lan ? std::move(lan) : std::make_shared<lan::Peers>()) {}

// Up and away are not opposites: once away_until has passed both are false, and the server may be
// tried but has not been marked up again.
bool Far::is_up() const {
  std::lock_guard lock(line_mutex_);
  return !line_.away_until;
}

bool Far::is_away() const {
  std::lock_guard lock(line_mutex_);
  return line_.away_until && Clock::now() < *line_.away_until;
}

void Far::heard() {
  std::lock_guard lock(line_mutex_);
  line_.heard = Clock::now();
}

Far::Clock::duration Far::since_heard() const {
  if (server_calls_.load() == 0) return Clock::duration::zero();
  std::lock_guard lock(line_mutex_);
  return Clock::now() - line_.heard;
}

void Far::mark_up() {
  std::lock_guard lock(line_mutex_);
  line_.away_until.reset();
  line_.backoff = 2s;
  line_.heard = Clock::now();
  line_.said.clear();
}

void Far::mark_away(const std::string& said, std::chrono::seconds least) {
  std::lock_guard lock(line_mutex_);
  const auto now = Clock::now();
  // Failures that come together count as one: while a wait runs, another neither lengthens it nor
  // doubles the backoff. With a least of 2 s, successive failures wait 2, 4, 8, 16, 32 and then 60
  // s; a least of 300 s waits 300 s and leaves a backoff of 60 s.
  if (line_.away_until && now < *line_.away_until) return;
  const Clock::duration wait = least < line_.backoff ? line_.backoff : Clock::duration(least);
  line_.away_until = now + wait;
  line_.backoff = std::min<Clock::duration>(2 * wait, kMostBackoff);
  line_.said = said;
}

void Far::fail_with(const tolva_client::TolvaError& error) {
  mark_away(error.to_string(), keeps_away_long(error) ? kLongAway : 2s);
}

void Far::check_patience() {
  if (since_heard() >= patience_ / 2) mark_away("it takes too long to answer", 2s);
}

void Far::queue(const cas::Hash32& key, std::uint64_t size) {
  if (!sending_client_) return;
  std::lock_guard lock(sending_mutex_);
  if (sending_.queue.size() > kMostQueued - 1) return;
  sending_.queue.emplace_back(key, size);
  sending_.bytes += size;
  const auto now = Clock::now();
  if (!sending_.first_queued) sending_.first_queued = now;
  sending_.last_queued = now;
  sending_changed_.notify_all();
}

SendCounts Far::send_all(std::chrono::milliseconds limit) { return flush(limit, std::nullopt); }

SendCounts Far::send_all_while_answered(std::chrono::milliseconds limit) { return flush(limit, patience_); }

SendCounts Far::flush(std::chrono::milliseconds limit, std::optional<Clock::duration> stalls_after) {
  if (!sending_client_) return {};
  const auto deadline = Clock::now() + limit;
  {
    // Lets a batch go out even if the server was being left alone; the backoff stays as it has
    // grown. This lock ends before the sending lock is taken, which keeps the lock order.
    std::lock_guard lock(line_mutex_);
    line_.away_until.reset();
  }
  std::unique_lock lock(sending_mutex_);
  ++sending_.flushes;
  const std::uint64_t failed_before = sending_.failed_batches;
  sending_changed_.notify_all();
  SendCounts counts;
  std::uint64_t pending = sending_.queue.size() + sending_.out;
  auto last_progress = Clock::now();
  while (true) {
    if (sending_.queue.empty() && sending_.out == 0) break;
    const auto now = Clock::now();
    // Taking a batch moves records from the queue to out and leaves this sum unchanged; only a
    // batch that ends can lower it, and that counts as progress.
    const std::uint64_t pending_now = sending_.queue.size() + sending_.out;
    if (pending_now < pending) {
      pending = pending_now;
      last_progress = now;
    }
    const bool stalled = stalls_after && now - last_progress >= *stalls_after;
    if (sending_.failed_batches != failed_before || now >= deadline || stalled) {
      counts.left = sending_.queue.size();
      break;
    }
    sending_changed_.wait_until(lock, stalls_after ? std::min(deadline, last_progress + *stalls_after) : deadline);
  }
  --sending_.flushes;
  // The batch being sent counts by its records: they are as unsent as
  // those still queued.
  counts.left += sending_.out;
  counts.given_up = std::exchange(sending_.given_up, 0);
  return counts;
}

void Far::stop() {
  // Taking the lock after the store closes a gap: take_batch() tests the flag under it, so the
  // notice cannot fall between that test and the wait.
  stopping_.store(true);
  std::lock_guard lock(sending_mutex_);
  sending_changed_.notify_all();
}

void Far::wait_for_workers(std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (workers_.load() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Far::add_stats(Json& stats) const {
  std::string server = "none";
  std::string said;
  if (sending_client_) {
    std::lock_guard lock(line_mutex_);
    server = line_.away_until ? "away" : "up";
    said = line_.said;
  }
  stats.set("server", Json(server));
  if (!said.empty()) stats.set("server_said", Json(said));
  std::uint64_t to_be_sent = 0;
  {
    std::lock_guard lock(sending_mutex_);
    to_be_sent = sending_.queue.size();
  }
  stats.set("to_be_sent", Json(to_be_sent));
  stats.set("peers", Json(static_cast<std::uint64_t>(lan_->size())));
}

bool Far::batch_due(const Sending& sending, Clock::time_point now) const {
  if (sending.flushes != 0 || sending.bytes >= kDueBytes || sending.queue.size() >= kDueCount) return true;
  // Records queued one a second never leave a quiet gap of 2 s, so the age of the first, 15 s,
  // makes them due.
  if (sending.last_queued && now - *sending.last_queued >= kQuiet) return true;
  return sending.first_queued && now - *sending.first_queued >= kOldest;
}

std::optional<std::vector<Queued>> Far::take_batch() {
  std::unique_lock lock(sending_mutex_);
  while (true) {
    // A stop ends the sender even with records still queued, unless a flush is waiting: then
    // batches go on until it returns.
    if (stopping_.load() && sending_.flushes == 0) return std::nullopt;
    const bool due = stopping_.load() || batch_due(sending_, Clock::now());
    if (due && !sending_.queue.empty() && !is_away()) break;
    // Looks again every 200 ms because a quiet spell, an age limit or the end of an away time
    // arrives without a notice.
    sending_changed_.wait_for(lock, kLookAgain);
  }
  std::vector<Queued> batch;
  std::uint64_t bytes = 0;
  // The size is tested before a record is added, so its last record may carry a batch past 64 MiB:
  // three of 30 MiB all go. A single record goes however large it is.
  while (!sending_.queue.empty() && bytes < kBatchBytes && batch.size() < kDueCount) {
    batch.push_back(sending_.queue.front());
    bytes += batch.back().second;
    sending_.queue.pop_front();
  }
  sending_.bytes -= std::min(sending_.bytes, bytes);
  if (sending_.queue.empty()) {
    sending_.first_queued.reset();
    sending_.last_queued.reset();
  }
  sending_.out = batch.size();
  return batch;
}

void Far::end_batch(const std::vector<Queued>& batch, const Outcome& outcome) {
  std::vector<Queued> back;
  if (outcome.failure) {
    std::set<cas::Hash32> done;
    for (const auto& [key, bytes] : outcome.done) done.insert(key);
    for (const Queued& queued : batch) {
      if (!done.contains(queued.first)) back.push_back(queued);
    }
  }
  std::lock_guard lock(sending_mutex_);
  sending_.out = 0;
  sending_.given_up += outcome.given_up;
  if (!back.empty()) {
    ++sending_.failed_batches;
    const auto now = Clock::now();
    if (!sending_.first_queued) sending_.first_queued = now;
    if (!sending_.last_queued) sending_.last_queued = now;
    // Walking backwards keeps the order and puts these ahead of newer records: of A, B, C with B
    // done, C is pushed and then A, giving A, C.
    for (auto it = back.rbegin(); it != back.rend(); ++it) {
      sending_.queue.push_front(*it);
      sending_.bytes += it->second;
    }
  }
  sending_changed_.notify_all();
}

}  // namespace tarnel::ddc
