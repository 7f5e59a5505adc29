#pragma once
// Far: the cache's link to the game's server: the client it sends with, the
// patience every wait on the network is bounded by, and the queue of
// records waiting to be sent.
//
// This build keeps records meant for the server in the ledger, marked
// unsent, and queues them here; it does not upload them yet, so a stop
// reports them as left for the next run, which is when they are sent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "cas/hash32.h"
#include "json/json.h"
#include "tolva_client/tolva.h"

namespace tarnel::ddc {

struct SendCounts {
  std::uint64_t left = 0;      // records still to be sent
  std::uint64_t given_up = 0;  // records that will not be
};

class Far {
 public:
  Far(std::shared_ptr<const tolva_client::Tolva> client, std::chrono::seconds patience)
      : client_(std::move(client)), patience_(patience) {}

  // A game's server is configured: new records are to be sent to it.
  bool has_sending_client() const { return client_ != nullptr; }
  // Whether the network can be asked for what is not here.
  bool can_ask() const { return false; }
  bool is_up() const { return false; }
  std::chrono::seconds patience() const { return patience_; }

  void queue(const cas::Hash32& key, std::uint64_t size);
  // Waits at most `limit` for the queue to empty.
  SendCounts send_all(std::chrono::milliseconds limit);
  void stop() { stopping_.store(true); }
  bool stopping() const { return stopping_.load(); }
  // The members the link adds to the cache's statistics.
  void add_stats(Json& stats) const;

 private:
  std::shared_ptr<const tolva_client::Tolva> client_;
  std::chrono::seconds patience_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex queue_mutex_;
  std::deque<std::pair<cas::Hash32, std::uint64_t>> queue_;
};

}  // namespace tarnel::ddc
