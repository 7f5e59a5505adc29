#pragma once
// Asking the game's server for the LAN secret again from time to time, so
// that a new secret (a computer let go from the team, say) takes effect
// while the cache server runs, and a refusal stops the sharing.

#include <chrono>
#include <memory>

#include "ddc/lan/secret.h"

namespace tarnel::ddc {
class Cache;
}

namespace tarnel::ddc::lan {

inline constexpr std::chrono::seconds kAskSecretEvery{300};
inline constexpr std::chrono::milliseconds kRefreshPause{500};

// Runs until the cache is gone or stops: every `every`, the first time
// `every` after the start, hands the key the server now gives to the
// cache's peers.
void refresh_until_gone(const Secret& secret, const std::shared_ptr<const tolva_client::Tolva>& client,
                        const std::weak_ptr<Cache>& cache, std::chrono::steady_clock::duration every);

}  // namespace tarnel::ddc::lan
