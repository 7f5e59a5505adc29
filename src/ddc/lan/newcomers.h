#pragma once
// Newcomers: the computers a look on the local network heard, taken into
// the peer list only once their peer server has proven the game's LAN key
// (lan/lan_key.h). Anyone can announce anything by mDNS; a proof costs the
// announcer the key. A look proves at most kMostPerSource newcomers of one
// IP address, and one that failed is not tried again for kFailedWait, so a
// host that announces many instances costs each look a few short tries at
// most.

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "ddc/lan/peers.h"
#include "lan/mdns.h"
#include "platform/socket_address.h"

namespace tarnel::ddc::lan {

inline constexpr std::chrono::milliseconds kProveWithin{1000};
inline constexpr std::chrono::minutes kFailedWait{3};

// Whether the peer server at `address` proves the key within `limit`.
bool proves_key(const platform::SocketAddress& address, const LanKey& key,
                std::chrono::milliseconds limit);

class Newcomers {
 public:
  // Takes into `peers` every instance heard, other than `own`, whose server
  // proves the key held now; without a key, none. Stops trying once
  // `stopping` is set.
  void take(const std::vector<tarnel::lan::mdns::Heard>& heard, const std::string& own,
            Peers& peers, const std::atomic<bool>& stopping, Clock::time_point now = Clock::now());

 private:
  bool failed_lately(const platform::SocketAddress& address, Clock::time_point now) const;

  std::vector<std::pair<platform::SocketAddress, Clock::time_point>> failed_;
};

}  // namespace tarnel::ddc::lan
