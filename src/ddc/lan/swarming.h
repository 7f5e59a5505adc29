#pragma once
// Fetching chunks or file-map nodes from the game's computers on the local
// network: a Swarm over the peers that may be asked, started at a turning
// point so that successive fetches begin with different peers, and what
// the fetch showed of each peer afterwards (refused, failed, slow).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "cas/hash32.h"
#include "ddc/counters.h"
#include "ddc/lan/peers.h"
#include "lan/swarm.h"

namespace tarnel::ddc::lan {

inline constexpr std::chrono::seconds kRestAfterAFruitlessFetch{5};
inline constexpr std::uint64_t kFruitfulBytes = 65536;

// How long the network may take. With `step`, the server is not asked
// after it: the network gets `step` for each exchange and `until` in all,
// and a resting network is asked all the same. Without, `until` is all it
// gets, and a resting network is not asked.
struct Plan {
  Clock::time_point until;
  std::optional<Clock::duration> step;
};

enum class Fetched : std::uint8_t { NotClean = 0, Clean = 1, NotAsked = 2 };

struct Swarmed {
  std::uint64_t bytes = 0;
  Fetched outcome = Fetched::NotAsked;
};

// Takes one piece that came: its id and bytes.
using TakePiece = std::function<void(const cas::Hash32& id, std::span<const std::uint8_t> bytes)>;
// Starts the fetch itself on the swarm (each_chunk or each_block) with the
// callback it is given.
using SwarmWork = std::function<void(tarnel::lan::Swarm& swarm, const tarnel::lan::OnDelivery& delivered)>;

Swarmed swarm(Peers& peers, const Plan& plan, Counters& counters, const TakePiece& take, const SwarmWork& work);

}  // namespace tarnel::ddc::lan
