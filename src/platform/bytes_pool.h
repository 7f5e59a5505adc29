#pragma once
// BytesPool: large buffers handed back after use and taken again by the next
// piece of the same work. A large allocation is mapped afresh each time and
// every page of it faults on its first touch, which for buffers filled and
// dropped over and over costs more than the bytes written into them.
//
// The pool lives as long as the work that shares it, so that the memory goes
// back to the system once the work is done. Safe to use from several threads
// at once; keeps at most `most` buffers and drops any handed back beyond
// them.

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::platform {

class BytesPool {
 public:
  explicit BytesPool(std::size_t most) : most_(most) {}
  BytesPool(const BytesPool&) = delete;
  BytesPool& operator=(const BytesPool&) = delete;

  // An empty buffer with the room of one handed back, or with none.
  Bytes take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return {};
    Bytes bytes = std::move(kept_.back());
    kept_.pop_back();
    return bytes;
  }

  void give(Bytes bytes) {
    if (bytes.capacity() == 0) return;
    bytes.clear();
    std::lock_guard lock(mutex_);
    if (kept_.size() < most_) kept_.push_back(std::move(bytes));
  }

 private:
  std::mutex mutex_;
  std::vector<Bytes> kept_;
  std::size_t most_;
};

}  // namespace tarnel::platform
