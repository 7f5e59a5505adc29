/*
 * Maps ids to shared, immutable byte buffers under one mutex, so a reader can go on using a block
 * after the lock is released.
 */
#include "tree/memory_block_store.h"

#include <memory>

namespace tarnel::tree {

TreeResult<std::optional<SharedBytes>> MemoryBlockStore::get(const cas::Hash32& id) {
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(id);
  if (it == blocks_.end()) return std::optional<SharedBytes>();
  return std::optional<SharedBytes>(it->second);
}

TreeResult<bool> MemoryBlockStore::has(const cas::Hash32& id) {
  std::lock_guard lock(mutex_);
  return blocks_.contains(id);
}

TreeResult<void> MemoryBlockStore::put(const cas::Hash32& id, ByteView bytes) {
  std::lock_guard lock(mutex_);
  // Copies the bytes, so the caller's view need not outlive the call; a known id costs no copy.
  if (!blocks_.contains(id)) blocks_.emplace(id, std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
  return {};
}

std::size_t MemoryBlockStore::size() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

}  // namespace tarnel::tree
