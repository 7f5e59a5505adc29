/*
 * Polls in short pauses, so that a stopping cache is noticed soon, and renews the key of the
 * cache's peers when due.
 */
#include "ddc/lan/refreshing.h"

#include <thread>

#include "ddc/cache.h"

namespace tarnel::ddc::lan {

void refresh_until_gone(const Secret& secret, const std::shared_ptr<const tolva_client::Tolva>& client,
                        const std::weak_ptr<Cache>& cache_ref, std::chrono::steady_clock::duration every) {
  auto due = std::chrono::steady_clock::now() + every;
  for (;;) {
    {
      // Held for this block only, so that the sleeping thread does not keep the cache alive.
      std::shared_ptr<Cache> cache = cache_ref.lock();
      if (!cache || cache->far().stopping()) return;
      if (std::chrono::steady_clock::now() >= due) {
        cache->far().lan().set_key(secret.ask(*client));
        due = std::chrono::steady_clock::now() + every;
      }
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRefreshPause, every));
  }
}

}  // namespace tarnel::ddc::lan
