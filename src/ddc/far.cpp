#include "ddc/far.h"

namespace tarnel::ddc {

void Far::queue(const cas::Hash32& key, std::uint64_t size) {
  if (!client_) return;
  std::lock_guard lock(queue_mutex_);
  queue_.emplace_back(key, size);
}

SendCounts Far::send_all(std::chrono::milliseconds) {
  std::lock_guard lock(queue_mutex_);
  return {queue_.size(), 0};
}

void Far::add_stats(Json& stats) const {
  std::lock_guard lock(queue_mutex_);
  stats.set("queued", Json(static_cast<std::uint64_t>(queue_.size())));
  stats.set("server", Json(client_ ? "configured" : "none"));
}

}  // namespace tarnel::ddc
