/*
 * Newcomers are tried one after another on the calling thread, so the stop flag takes effect
 * between two proofs. The cheap checks come first, and a failure is remembered across looks in a
 * list that drops its expired entries at the start of each look that has a key.
 */
#include "ddc/lan/newcomers.h"

#include <algorithm>

#include "lan/timed.h"
#include "platform/tcp_address.h"

namespace tarnel::ddc::lan {

bool proves_key(const platform::SocketAddress& address, const LanKey& key,
                std::chrono::milliseconds limit) {
  // One deadline covers connecting and proving: if connecting takes 300 of 1000 ms, 700 are left
  // for the proof.
  const auto deadline = tarnel::lan::Clock::now() + limit;
  auto stream = platform::connect_to(address, limit);
  if (!stream) return false;
  (void)stream->set_no_delay();
  tarnel::lan::Timed proving(*stream, deadline, std::nullopt);
  return tarnel::lan::prove_key(proving, key).has_value();
}

bool Newcomers::failed_lately(const platform::SocketAddress& address, Clock::time_point now) const {
  return std::ranges::any_of(failed_, [&](const auto& failed) {
    return failed.first == address && now < failed.second + kFailedWait;
  });
}

void Newcomers::take(const std::vector<tarnel::lan::mdns::Heard>& heard, const std::string& own,
                     Peers& peers, const std::atomic<bool>& stopping, Clock::time_point now) {
  const std::optional<LanKey> key = peers.key();
  if (!key) return;
  std::erase_if(failed_, [&](const auto& failed) { return now >= failed.second + kFailedWait; });
  std::vector<std::pair<platform::SocketAddress, std::size_t>> tried;
  for (const tarnel::lan::mdns::Heard& one : heard) {
    if (stopping.load()) return;
    if (one.instance == own || peers.peer(one.address) || failed_lately(one.address, now)) continue;
    // With the port set to 0, instances on different ports of one IP address share one count.
    const platform::SocketAddress source = one.address.with_port(0);
    auto from_source =
        std::ranges::find(tried, source, &std::pair<platform::SocketAddress, std::size_t>::first);
    if (from_source == tried.end()) from_source = tried.insert(tried.end(), {source, 0});
    if (from_source->second >= kMostPerSource) continue;
    from_source->second += 1;
    if (proves_key(one.address, *key, kProveWithin)) {
      peers.add_proven(one.address);
    } else {
      // Stamped with the time the look began, so a failure in a look begun at 12:00 is skipped
      // until 12:03.
      failed_.emplace_back(one.address, now);
    }
  }
}

}  // namespace tarnel::ddc::lan
