// What the child that runs the target leaves for the parent that watches
// it: the input in flight and what the child found, in memory both map, as
// the child may die in a way that lets it write nothing more.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tarnel::fuzz::driver {

struct Shared {
  enum Phase : int { kStarting, kRunning, kFinished };
  enum Verdict : int { kCrash, kOutOfMemory, kLeak };
  std::atomic<std::uint64_t> started_ns;  // when the input in flight began; 0 between inputs
  std::atomic<int> verdict;               // what the child found, when it said
  std::atomic<int> phase;
  std::size_t capacity;
  std::size_t size;
  // The input in flight follows, capacity bytes.
  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
};

}  // namespace tarnel::fuzz::driver
