/*
 * One detached thread per peer puts its outcome into a shared report, and the calling thread
 * gathers these under the report's mutex until each key is found, no peer is left or the deadline
 * passes. What a peer did then decides how long it is held back. The caller never joins the
 * threads, so an outcome that arrives after the return is simply dropped with the report.
 */
#include "ddc/lan/finding.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ddc/lan/asking.h"

namespace tarnel::ddc::lan {
namespace {

// What the asking threads report to the one that waits; it outlives the
// wait when a thread is still asking.
struct Reports {
  // Guards the outcomes; the searching thread holds it except while it waits on the condition
  // variable.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<platform::SocketAddress, IoResult<Items>>> outcomes;
};

bool is_slow(const IoFailure& failure) {
  return failure.code == std::errc::timed_out || failure.code == std::errc::operation_would_block ||
         failure.code == std::errc::resource_unavailable_try_again;
}

}  // namespace

std::map<cas::Hash32, RecordBytes> find(Peers& peers, std::span<const cas::Hash32> keys, Clock::time_point deadline,
                                        Counters& counters) {
  std::map<cas::Hash32, RecordBytes> found;
  const std::optional<LanKey> key = peers.key();
  if (!key || keys.empty()) return found;
  // Copied because a thread may still be asking after the caller's span is gone.
  const std::vector<cas::Hash32> asked(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(keys.size(), kMostKeysAsked)));
  const auto start = Clock::now();
  auto reports = std::make_shared<Reports>();
  std::vector<platform::SocketAddress> waiting;
  for (const platform::SocketAddress& address : peers.to_ask(Asked::Questions, start)) {
    try {
      std::thread([reports, address, key = *key, asked, deadline] {
        IoResult<Items> outcome = ask_peer(address, key, asked, deadline);
        std::lock_guard lock(reports->mutex);
        reports->outcomes.emplace_back(address, std::move(outcome));
        reports->changed.notify_all();
      }).detach();
      // Only a peer whose thread started is waited for.
      waiting.push_back(address);
    } catch (const std::system_error&) {
      // A peer whose thread cannot start is not asked this time.
    }
  }
  std::vector<platform::SocketAddress> slow;
  std::unique_lock lock(reports->mutex);
  while (!waiting.empty() && found.size() < asked.size()) {
    for (auto& [address, outcome] : std::exchange(reports->outcomes, {})) {
      std::erase(waiting, address);
      const auto now = Clock::now();
      if (outcome) {
        peers.heard(address, now);
        for (std::size_t i = 0; i < outcome->size() && i < asked.size(); ++i) {
          // Answers match keys by position, so item 2 belongs to the third key asked; an empty
          // item leaves the key open for another peer.
          if ((*outcome)[i]) found.try_emplace(asked[i], std::move(*(*outcome)[i]));
        }
      } else if (is_slow(outcome.error())) {
        slow.push_back(address);
      } else {
        peers.hold_back(address, Asked::Questions, now + kFailed);
        if (outcome.error().code == std::errc::bad_message) {
          peers.mark_never(address);
          counters.add(Count::LanAnswersRefused);
        }
      }
    }
    // Peers still waiting once all keys are found are not counted as slow.
    if (waiting.empty() || found.size() >= asked.size()) break;
    if (Clock::now() >= deadline) {
      slow.insert(slow.end(), waiting.begin(), waiting.end());
      break;
    }
    // The lock is held from the last look at the outcomes until this wait releases it, so no
    // notification is lost; a spurious wakeup just goes round again.
    reports->changed.wait_until(lock, deadline);
  }
  lock.unlock();
  const auto now = Clock::now();
  for (const platform::SocketAddress& address : slow) {
    auto peer = peers.peer(address);
    // A slow peer heard at or after this search's start waits 2 seconds for questions; one last
    // heard before it waits 30, for chunks too.
    if (peer && peer->heard_at && *peer->heard_at >= start) {
      peers.hold_back(address, Asked::Questions, now + kSlowButDelivering);
    } else {
      peers.hold_back(address, Asked::Questions, now + kFailed);
      peers.hold_back(address, Asked::Chunks, now + kFailed);
    }
  }
  return found;
}

}  // namespace tarnel::ddc::lan
