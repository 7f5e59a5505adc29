#pragma once
// MemoryBlockStore: blocks kept in memory, e.g. a file map while its file is
// being chunked. Safe to share between threads; the lock is held only for
// one lookup or insert.

#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "tree/block_store.h"

namespace tarnel::tree {

class MemoryBlockStore final : public BlockStore {
 public:
  TreeResult<std::optional<SharedBytes>> get(const cas::Hash32& id) override;
  TreeResult<bool> has(const cas::Hash32& id) override;
  // A second put of an id keeps the first bytes. Never fails.
  TreeResult<void> put(const cas::Hash32& id, ByteView bytes) override;

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<cas::Hash32, SharedBytes> blocks_;
};

}  // namespace tarnel::tree
