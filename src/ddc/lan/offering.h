#pragma once
// Offering this cache to the game's other computers on the local network:
// the peer server over the per-user chunk store, behind the LAN key's gate
// (without a key it answers no one); the question listener one port above
// it; and, away from loopback, the mDNS beacon that announces the peer
// server and a look for the other computers' beacons at once and every
// minute. Dropping the offering ends all of it.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ddc/io_failure.h"
#include "ddc/lan/peers.h"
#include "lan/beacon.h"
#include "lan/peer_server.h"
#include "platform/socket_address.h"
#include "platform/tcp.h"

namespace tarnel::ddc {
class Cache;
}

namespace tarnel::ddc::lan {

inline constexpr int kOfferAttempts = 33;
inline constexpr std::chrono::seconds kLookEvery{60};
inline constexpr std::chrono::seconds kLookFor{1};
inline constexpr std::chrono::milliseconds kLookPause{200};
inline constexpr std::chrono::milliseconds kWakeTime{400};

class Offering {
 public:
  Offering(tarnel::lan::PeerServer server, std::shared_ptr<platform::TcpListener> questions,
           platform::SocketAddress questions_at, std::optional<tarnel::lan::Beacon> beacon)
      : server_(std::move(server)),
        questions_(std::move(questions)),
        questions_at_(questions_at),
        beacon_(std::move(beacon)) {}
  Offering(const Offering&) = delete;
  Offering& operator=(const Offering&) = delete;
  ~Offering();

  // The peer server's address, as other computers name this one.
  const platform::SocketAddress& address() const { return server_.local(); }
  // Where questions about records are heard: the next port up.
  const platform::SocketAddress& questions_at() const { return questions_at_; }
  bool has_beacon() const { return beacon_.has_value(); }

 private:
  friend std::expected<std::unique_ptr<Offering>, IoFailure> offer(const std::shared_ptr<Cache>& cache,
                                                                   const std::string& address);

  tarnel::lan::PeerServer server_;
  std::shared_ptr<platform::TcpListener> questions_;
  platform::SocketAddress questions_at_;
  std::optional<tarnel::lan::Beacon> beacon_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::thread answering_;
  std::thread looking_;
};

// `address`: an IPv4 or IPv6 address text; 0.0.0.0 offers on every IPv4
// interface.
std::expected<std::unique_ptr<Offering>, IoFailure> offer(const std::shared_ptr<Cache>& cache,
                                                          const std::string& address);

}  // namespace tarnel::ddc::lan
