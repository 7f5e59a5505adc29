#pragma once
// Far: the cache's link to the game's server: the client it sends with and
// the one it asks with, the patience every wait on the network is bounded
// by, whether the server is up or left alone for a while, and the queue of
// records waiting to be sent.
//
// Locks: the sending lock may be held when the line lock is taken, never
// the other way round.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "ddc/ask.h"
#include "ddc/lan/peers.h"
#include "json/json.h"
#include "tolva_client/error.h"
#include "tolva_client/tolva.h"

namespace tarnel::ddc {

class Cache;

struct SendCounts {
  std::uint64_t left = 0;      // records still to be sent
  std::uint64_t given_up = 0;  // records that will not be
};

using Queued = std::pair<cas::Hash32, std::uint64_t>;  // key, content size

// What the sending of one batch gathered.
struct Outcome {
  std::vector<std::pair<cas::Hash32, std::vector<std::uint8_t>>> done;  // sent or given up
  std::optional<tolva_client::TolvaError> failure;  // the last that may go away by itself
  std::uint64_t given_up = 0;
};

inline constexpr std::uint64_t kPackTargetStart = 8388608;
inline constexpr std::uint64_t kPackTargetLeast = 1048576;
inline constexpr std::uint64_t kPackTargetMost = 33554432;
inline constexpr std::size_t kMostQueued = 1048575;

class Far {
 public:
  using Clock = std::chrono::steady_clock;

  Far(std::shared_ptr<const tolva_client::Tolva> client, std::chrono::seconds patience,
      std::shared_ptr<lan::Peers> lan = std::make_shared<lan::Peers>());

  // A game's server is configured: new records are to be sent to it.
  bool has_sending_client() const { return sending_client_ != nullptr; }
  const std::shared_ptr<const tolva_client::Tolva>& sending_client() const { return sending_client_; }
  const std::shared_ptr<const tolva_client::Tolva>& asking_client() const { return asking_client_; }
  // The server can be asked now: there is a client and it is not away.
  bool can_ask() const { return asking_client_ != nullptr && !is_away(); }
  std::chrono::seconds patience() const { return patience_; }
  // The game's computers on the local network, and the LAN key.
  lan::Peers& lan() { return *lan_; }
  const std::shared_ptr<lan::Peers>& lan_shared() const { return lan_; }
  // Some computer of the game on the local network may be asked for chunks
  // now; without the LAN key none may.
  bool has_peers() const { return lan_->key() && !lan_->to_ask(lan::Asked::Chunks).empty(); }
  Asking& asking() { return asking_; }
  std::atomic<std::uint64_t>& server_calls() { return server_calls_; }
  std::atomic<std::uint64_t>& pack_target() { return pack_target_; }

  // Line state.
  bool is_up() const;
  bool is_away() const;
  void heard();
  Clock::duration since_heard() const;
  void mark_up();
  void mark_away(const std::string& said, std::chrono::seconds least);
  void fail_with(const tolva_client::TolvaError& error);
  void check_patience();

  void queue(const cas::Hash32& key, std::uint64_t size);
  // Asks the sender to send everything queued now; waits at most `limit`.
  SendCounts send_all(std::chrono::milliseconds limit);
  // The same, but given up as soon as the patience passes without one
  // more record sent: a server that hangs does not hold a stop that long.
  SendCounts send_all_while_answered(std::chrono::milliseconds limit);
  void stop();
  bool stopping() const { return stopping_.load(); }
  // The background threads that hold the cache, counted so that a stop
  // can let them end before the cache's owner goes away.
  void worker_began() { workers_.fetch_add(1); }
  void worker_ended() { workers_.fetch_sub(1); }
  // Waits at most `limit` for every worker to end.
  void wait_for_workers(std::chrono::milliseconds limit) const;
  // The members the link adds to the cache's statistics.
  void add_stats(Json& stats) const;

  // The sender's side: waits for a batch that is due (nothing once the
  // sender is to end), and hands back what became of it.
  std::optional<std::vector<Queued>> take_batch();
  void end_batch(const std::vector<Queued>& batch, const Outcome& outcome);

 private:
  struct Line {
    std::string said;
    Clock::duration backoff = std::chrono::seconds(2);
    Clock::time_point heard = Clock::now();
    std::optional<Clock::time_point> away_until;
  };
  struct Sending {
    std::deque<Queued> queue;
    std::optional<Clock::time_point> first_queued;
    std::optional<Clock::time_point> last_queued;
    std::uint64_t bytes = 0;
    std::uint64_t flushes = 0;
    std::uint64_t failed_batches = 0;
    std::uint64_t given_up = 0;
    std::uint64_t out = 0;  // records in the batch being sent
  };
  bool batch_due(const Sending& sending, Clock::time_point now) const;
  SendCounts flush(std::chrono::milliseconds limit, std::optional<Clock::duration> stalls_after);

  std::chrono::seconds patience_;
  std::atomic<std::uint64_t> server_calls_{0};
  std::shared_ptr<const tolva_client::Tolva> sending_client_;
  std::shared_ptr<const tolva_client::Tolva> asking_client_;
  std::shared_ptr<lan::Peers> lan_;
  mutable std::mutex line_mutex_;
  Line line_;
  Asking asking_;
  std::atomic<std::uint64_t> pack_target_{kPackTargetStart};
  mutable std::mutex sending_mutex_;
  std::condition_variable sending_changed_;
  Sending sending_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> workers_{0};
};

namespace far {
// Starts the cache's background threads: the sender when a server is
// configured, then the askers and bringers.
void start(const std::shared_ptr<Cache>& cache);
}  // namespace far

}  // namespace tarnel::ddc
