/*
 * Caches outboards in a map beside a queue of ids in arrival order, both changed under one mutex;
 * finding one does not renew its place.
 */
#include "lan/outboard_memory.h"

namespace tarnel::lan {

std::shared_ptr<const cas::bao::Outboard> OutboardMemory::find(const cas::Hash32& id) const {
  std::lock_guard lock(mutex_);
  auto found = kept_.find(id);
  if (found == kept_.end()) return nullptr;
  return found->second;
}

void OutboardMemory::remember(const cas::Hash32& id, std::shared_ptr<const cas::bao::Outboard> outboard) {
  if (!outboard || !cas::same_id(cas::Hash32(outboard->root), id)) return;
  const std::uint64_t size = outboard->bytes.size();
  if (size > most_) return;
  std::lock_guard lock(mutex_);
  // A second queue entry for the same id would later make eviction look up an outboard already
  // erased.
  if (kept_.contains(id)) return;
  // With most_ at 100 and 40 then 50 held, adding 30 drops the 40 and ends at 80.
  while (held_ + size > most_ && !oldest_first_.empty()) {
    auto oldest = kept_.find(oldest_first_.front());
    held_ -= oldest->second->bytes.size();
    kept_.erase(oldest);
    oldest_first_.pop_front();
  }
  kept_.emplace(id, std::move(outboard));
  oldest_first_.push_back(id);
  held_ += size;
}

std::uint64_t OutboardMemory::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace tarnel::lan
