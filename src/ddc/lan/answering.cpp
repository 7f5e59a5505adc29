/*
 * Each answering thread is detached and may outlive the loop, so it shares ownership of its stream
 * and of the running count, and holds the cache only weakly.
 */
#include "ddc/lan/answering.h"

#include <system_error>
#include <thread>

#include "ddc/lan/asking.h"

namespace tarnel::ddc::lan {

void answer_until_stopped(const platform::TcpListener& listener, const std::weak_ptr<Cache>& cache,
                          const std::shared_ptr<const Peers>& peers,
                          const std::shared_ptr<std::atomic<bool>>& stopping) {
  auto answering = std::make_shared<std::atomic<std::size_t>>(0);
  for (;;) {
    auto connection = listener.accept();
    // Looked at before the result, because the accept that ends a stop may itself have failed.
    if (stopping->load()) return;
    if (!connection) {
      std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    // The count returned is the one before this connection: 31 lets it in as the 32nd, 32 undoes
    // the step and drops it.
    if (answering->fetch_add(1) >= kMostAnswering) {
      answering->fetch_sub(1);
      continue;
    }
    auto stream = std::make_shared<platform::TcpStream>(std::move(*connection));
    try {
      std::thread([stream, cache, key = peers->key(), answering] {
        answer_peer(*stream, cache, key);
        answering->fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      answering->fetch_sub(1);
    }
  }
}

}  // namespace tarnel::ddc::lan
