#pragma once
// OutboardMemory: the Bao outboards of the chunks a peer server proved, so
// that a chunk asked again goes out without being read or hashed again.
// An outboard whose root is the chunk's id is that chunk's outboard for
// good, wherever the chunk's bytes lie; the bytes themselves still go out
// only from a place the store proved (Store::chunk_to_send).
//
// Holds outboards of at most `most` bytes, forgetting the oldest first; the
// default keeps those of 1 GiB of chunks. Safe to use from several threads.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "cas/bao.h"
#include "cas/hash32.h"

namespace tarnel::lan {

inline constexpr std::uint64_t kRememberedOutboardBytes = 67108864;

class OutboardMemory {
 public:
  explicit OutboardMemory(std::uint64_t most = kRememberedOutboardBytes) : most_(most) {}

  // The outboard remembered for the chunk, if any.
  std::shared_ptr<const cas::bao::Outboard> find(const cas::Hash32& id) const;
  // Keeps `outboard`, which must be the chunk's: its root is `id`. One
  // larger than the whole memory is not kept.
  void remember(const cas::Hash32& id, std::shared_ptr<const cas::bao::Outboard> outboard);
  std::uint64_t held() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<cas::Hash32, std::shared_ptr<const cas::bao::Outboard>> kept_;
  std::deque<cas::Hash32> oldest_first_;
  std::uint64_t held_ = 0;
  std::uint64_t most_;
};

}  // namespace tarnel::lan
