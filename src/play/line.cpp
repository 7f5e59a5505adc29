/*
 * Fetches a list of objects from the server with several worker threads that share one queue under
 * one lock. bring fills the queue, starts the workers and calls progress on its own thread until
 * nothing is queued or in flight. Each worker runs ask, which takes a batch, asks for it unlocked,
 * hands the objects to the consumer and returns what must be asked again to the front of the
 * queue. The first error recorded ends the fetch. The consumer runs on the workers, so it must
 * stand being called from several threads at once.
 */
#include "play/line.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "play/not_a_build.h"
#include "tolva_client/error.h"

namespace tarnel::play {

namespace {

using Clock = std::chrono::steady_clock;
using tolva_client::TolvaError;
using tolva_client::TolvaErrorKind;

constexpr std::uint64_t kFirstBudget = 1 << 20;
constexpr std::uint64_t kLeastBudget = 65536;
constexpr std::uint64_t kMostBudget = 8 << 20;
constexpr std::size_t kMostPerBatch = 1024;
constexpr std::uint32_t kFailuresToStop = 5;
constexpr std::chrono::milliseconds kDefaultRetry{250};
constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(1);

// A server error is worth another try only with one of these five statuses: 503 puts the batch
// back, while 404 ends the fetch.
bool is_retryable(const TolvaError& error) {
  if (error.kind == TolvaErrorKind::Unreachable || error.kind == TolvaErrorKind::Nonsense) return true;
  if (error.kind != TolvaErrorKind::Server) return false;
  return error.status == 429 || error.status == 500 || error.status == 502 || error.status == 503 ||
         error.status == 504;
}

}  // namespace

std::chrono::milliseconds retry_wait_of(const std::optional<std::string>& text) {
  if (!text) return kDefaultRetry;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultRetry;
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    // Tests before multiplying, so that value * 10 + digit cannot wrap; text too large for 64 bits
    // gives the default wait, not the hour cap.
    if (value > (std::numeric_limits<std::uint64_t>::max() - (c - '0')) / 10) return kDefaultRetry;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Kept within what the clock can add; wait_after bounds every wait anyway.
  return std::chrono::milliseconds(std::min<std::uint64_t>(value, kLongestWait.count()));
}

std::chrono::milliseconds wait_after(std::chrono::milliseconds retry, std::uint32_t failures) {
  std::uint64_t wait = static_cast<std::uint64_t>(std::max<std::int64_t>(retry.count(), 0));
  // Stops doubling once the hour is reached, so the product cannot overflow however many failures
  // there are. With a base of 250 ms, failures 1, 2 and 3 give 250, 500 and 1000 ms.
  for (std::uint32_t i = 1; i < failures && wait < static_cast<std::uint64_t>(kLongestWait.count()); ++i) wait *= 2;
  return std::chrono::milliseconds(std::min<std::uint64_t>(wait, kLongestWait.count()));
}

std::size_t threads_for(std::uint64_t total) { return 1 + std::min<std::uint64_t>(total >> 20, 5); }

struct Line::Queue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Wanted> items;
  std::optional<TarnelError> error;
  Clock::time_point not_before = Clock::now();
  std::set<cas::Hash32> rejected;
  std::uint64_t asking = 0;
  std::uint64_t budget = kFirstBudget;
  std::uint32_t tally = 0;
  std::uint32_t failures = 0;

  void put_back(const std::vector<Wanted>& batch) { items.insert(items.begin(), batch.begin(), batch.end()); }
};

Line::Line(const tolva_client::Tolva& tolva, std::string channel)
    : tolva_(tolva), channel_(std::move(channel)) {
  const char* text = std::getenv("TARNEL_RETRY_MS");
  retry_ = retry_wait_of(text ? std::optional<std::string>(text) : std::nullopt);
}

TarnelResult<void> Line::bring(const std::vector<Wanted>& wanted, const Consumer& consumer,
                               const std::function<void()>& progress) {
  if (wanted.empty()) return {};
  std::uint64_t total = 0;
  for (const Wanted& w : wanted) total += w.size;
  Queue queue;
  queue.items.assign(wanted.begin(), wanted.end());
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < threads_for(total); ++t) threads.emplace_back([&] { ask(queue, consumer); });
    // Declared after the threads so that it is released before they are joined; the other way
    // round, a worker waiting for the lock could never finish. The join also comes before the
    // error is read unlocked below.
    std::unique_lock hold(queue.lock);
    while (queue.asking > 0 || (!queue.error && !queue.items.empty())) {
      queue.changed.wait_for(hold, std::chrono::milliseconds(200));
      hold.unlock();
      progress();
      hold.lock();
    }
  }
  if (queue.error) return std::unexpected(std::move(*queue.error));
  return {};
}

void Line::ask(Queue& queue, const Consumer& consumer) {
  std::unique_lock hold(queue.lock);
  while (!queue.error) {
    // An empty queue is not the end while another worker is asking, since its batch may yet come
    // back.
    if (queue.items.empty() && queue.asking == 0) break;
    if (Clock::now() < queue.not_before) {
      queue.changed.wait_until(hold, queue.not_before);
      continue;
    }
    if (queue.items.empty()) {
      queue.changed.wait_for(hold, std::chrono::milliseconds(200));
      continue;
    }
    // The first object is taken whatever its size, so one larger than the budget is still asked
    // for, alone.
    std::vector<Wanted> batch{queue.items.front()};
    queue.items.pop_front();
    std::uint64_t sum = batch.front().size;
    while (!queue.items.empty() && batch.size() < kMostPerBatch && sum + queue.items.front().size <= queue.budget) {
      sum += queue.items.front().size;
      batch.push_back(queue.items.front());
      queue.items.pop_front();
    }
    ++queue.asking;
    const std::uint32_t tally = queue.tally;
    hold.unlock();

    std::vector<cas::Hash32> ids;
    for (const Wanted& w : batch) ids.push_back(w.id);
    auto answer = tolva_.objects(channel_, ids);
    std::optional<TarnelError> batch_error;
    std::set<cas::Hash32> again;
    bool retryable = false;
    if (answer) {
      if (!answer->absent.empty()) batch_error = not_a_build("the server does not have all of it");
      for (const auto& object : answer->parts) {
        auto taken = consumer(object);
        if (!taken) {
          batch_error = std::move(taken.error());
        } else if (*taken) {
          received_ += object.stored.size();
        } else {
          std::lock_guard note(queue.lock);
          // The first refusal of an id puts it in the queue again; a second one, from whichever
          // worker, ends the fetch.
          if (!queue.rejected.insert(object.entry.id).second) {
            batch_error = not_a_build("what the server sends of it is not what it is made of");
          } else {
            again.insert(object.entry.id);
          }
        }
      }
      again.insert(answer->not_sent.begin(), answer->not_sent.end());
    } else if (is_retryable(answer.error())) {
      retryable = true;
    } else {
      batch_error = TarnelError::from(answer.error());
    }

    hold.lock();
    // The count drops under the same lock as the put_back below, so no worker can see an empty
    // queue with nobody asking while items are about to return.
    --queue.asking;
    if (!retryable) {
      queue.failures = 0;
      if (answer && answer->cut_short) {
        queue.budget = std::max(queue.budget / 2, kLeastBudget);
        queue.not_before = Clock::now() + retry_;
      } else {
        queue.budget = std::min(queue.budget * 2, kMostBudget);
      }
      std::vector<Wanted> back;
      for (const Wanted& w : batch) {
        if (again.contains(w.id)) back.push_back(w);
      }
      queue.put_back(back);
    } else {
      queue.put_back(batch);
      // If six batches fail together, the first raises tally and the other five find it changed:
      // they return their items but neither lengthen the wait nor count towards the five failures
      // that stop the fetch.
      if (queue.tally == tally) {
        ++queue.tally;
        ++queue.failures;
        queue.budget = std::max(queue.budget / 2, kLeastBudget);
        queue.not_before = Clock::now() + wait_after(retry_, queue.failures);
        if (queue.failures >= kFailuresToStop && !queue.error) queue.error = TarnelError::from(answer.error());
      }
    }
    if (batch_error && !queue.error) queue.error = std::move(batch_error);
    queue.changed.notify_all();
  }
  hold.unlock();
  queue.changed.notify_all();
}

}  // namespace tarnel::play
