#pragma once
// Peers: the computers of the game on the local network that this cache
// server asks, with when each may be asked again and whether it is asked
// at all, and the game's LAN key. One per server run, shared by every
// thread; each part behind its own mutex, held only for short reads and
// writes.
//
// The list holds at most 32 peers, and at most four from one IP address
// besides those named on the command line, so that one host announcing
// many ports cannot fill it. A full list still takes a newcomer in place
// of a peer that is no use: the first marked never, else the first that
// never delivered anything and is held back now; a newcomer that has
// proven the key also displaces one that has not and never delivered.
// Peers named on the command line are never replaced, and a peer that has
// proven the key is never displaced by one that has not.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ddc/lan/question.h"
#include "lan/lan_key.h"
#include "platform/socket_address.h"

namespace tarnel::ddc::lan {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kMostPeers = 32;
inline constexpr std::size_t kMostPerSource = 4;

struct Peer {
  platform::SocketAddress address;
  std::optional<Clock::time_point> chunks_not_before;
  std::optional<Clock::time_point> questions_not_before;
  std::optional<Clock::time_point> heard_at;
  bool never = false;
  bool named = false;   // given with --peer
  bool proven = false;  // its peer server proved the key before it was taken in
};

enum class Asked { Chunks, Questions };

class Peers {
 public:
  explicit Peers(std::optional<LanKey> key = std::nullopt)
      : key_(std::make_shared<tarnel::lan::KeyHolder>(key)) {}
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;

  // Whether the address is now in the list.
  bool add(const platform::SocketAddress& address, bool named = false,
           Clock::time_point now = Clock::now());
  // The same for a peer whose server has just proven the key.
  bool add_proven(const platform::SocketAddress& address, Clock::time_point now = Clock::now());
  // A changed key clears every peer's hold on questions; `never` stays.
  void set_key(std::optional<LanKey> key);
  std::optional<LanKey> key() const;
  // The key as the peer server's gate and the chunk fetches read it: a
  // change here reaches their next connection.
  std::shared_ptr<const tarnel::lan::KeyHolder> key_holder() const { return key_; }

  // After a fetch of chunks that brought next to nothing in its time, the
  // whole network is left alone for a while.
  bool resting(Clock::time_point now = Clock::now()) const;
  void rest_until(Clock::time_point until);

  // In list order, the peers not marked never and not held back from that
  // kind of asking.
  std::vector<platform::SocketAddress> to_ask(Asked kind,
                                              Clock::time_point now = Clock::now()) const;
  void heard(const platform::SocketAddress& address, Clock::time_point now = Clock::now());
  void hold_back(const platform::SocketAddress& address, Asked kind, Clock::time_point until);
  void mark_never(const platform::SocketAddress& address);
  std::optional<Peer> peer(const platform::SocketAddress& address) const;
  std::size_t size() const;

  // Counts up, for turning the order in which peers are asked for chunks.
  std::uint64_t next_turn() { return turn_.fetch_add(1); }

 private:
  Peer* find_locked(const platform::SocketAddress& address);
  bool add_locked(const Peer& fresh, Clock::time_point now);

  // Held while a new key is compared and set, so that two changes cannot
  // interleave; readers go to the holder alone.
  mutable std::mutex key_mutex_;
  std::shared_ptr<tarnel::lan::KeyHolder> key_;
  mutable std::mutex rest_mutex_;
  std::optional<Clock::time_point> rest_;
  mutable std::mutex peers_mutex_;
  std::vector<Peer> peers_;
  std::atomic<std::uint64_t> turn_{0};
};

}  // namespace tarnel::ddc::lan
