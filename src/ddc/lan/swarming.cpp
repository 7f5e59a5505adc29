/*
 * Runs one fetch over the peers that may be asked and turns its report into holds, marks and a
 * rest that shape the next one.
 */
#include "ddc/lan/swarming.h"

#include <algorithm>
#include <atomic>

#include "ddc/lan/finding.h"

namespace tarnel::ddc::lan {

Swarmed swarm(Peers& peers, const Plan& plan, Counters& counters, const TakePiece& take, const SwarmWork& work) {
  std::vector<platform::SocketAddress> asked = peers.to_ask(Asked::Chunks);
  if (asked.empty()) return {};
  if (!plan.step && peers.resting()) return {};
  // The check for an empty list must come first, as the modulo needs a size above zero. With three
  // peers, turn 4 starts at index 1.
  std::ranges::rotate(asked, asked.begin() + static_cast<std::ptrdiff_t>(peers.next_turn() % asked.size()));

  tarnel::lan::Swarm swarm(peers.key_holder(), plan.step);
  swarm.until(plan.until);
  for (const platform::SocketAddress& address : asked) swarm.add_peer(address);
  std::atomic<std::uint64_t> bytes{0};
  // Refers to locals of this call, so `work` must not let it run after returning.
  const tarnel::lan::OnDelivery delivered = [&](const platform::SocketAddress& from, const cas::Hash32& id,
                                                std::span<const std::uint8_t> piece) {
    bytes.fetch_add(piece.size());
    peers.heard(from);
    take(id, piece);
    return workspace::WorkspaceResult<void>();
  };
  work(swarm, delivered);

  const tarnel::lan::Report report = swarm.report();
  const auto now = Clock::now();
  std::vector<platform::SocketAddress> refused;
  for (const tarnel::lan::Refused& refusal : report.refusals) {
    // One peer may be refused for several pieces; it is counted and marked once.
    if (std::ranges::find(refused, refusal.peer) == refused.end()) refused.push_back(refusal.peer);
  }
  for (const platform::SocketAddress& address : refused) {
    counters.add(Count::LanAnswersRefused);
    peers.mark_never(address);
    peers.hold_back(address, Asked::Chunks, now + kFailed);
  }
  for (const platform::SocketAddress& address : report.unreachable) peers.hold_back(address, Asked::Chunks, now + kFailed);

  Swarmed swarmed{bytes.load(), Fetched::Clean};
  if (report.short_of_time) {
    // Running short of time with 65,535 bytes brings a rest, with 65,536 it does not.
    if (swarmed.bytes < kFruitfulBytes) peers.rest_until(now + kRestAfterAFruitlessFetch);
    swarmed.outcome = Fetched::NotClean;
  } else if (!refused.empty() || !report.unreachable.empty()) {
    swarmed.outcome = Fetched::NotClean;
  }
  return swarmed;
}

}  // namespace tarnel::ddc::lan
