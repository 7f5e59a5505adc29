#pragma once
// The question listener's accept loop: every connection answered on a
// thread of its own by `answer_peer`, at most 32 at once (more are closed
// at once), each with the key held when it came.

#include <atomic>
#include <chrono>
#include <memory>

#include "ddc/lan/peers.h"
#include "platform/tcp.h"

namespace tarnel::ddc {
class Cache;
}

namespace tarnel::ddc::lan {

inline constexpr std::size_t kMostAnswering = 32;
// After a failed accept (out of descriptors, say), the loop waits this long
// instead of spinning.
inline constexpr std::chrono::milliseconds kAcceptPause{50};

// Runs until `stopping` is set and an accept returns (the one who stops
// opens a connection to wake it).
void answer_until_stopped(const platform::TcpListener& listener, const std::weak_ptr<Cache>& cache,
                          const std::shared_ptr<const Peers>& peers, const std::shared_ptr<std::atomic<bool>>& stopping);

}  // namespace tarnel::ddc::lan
