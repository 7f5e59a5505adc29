#pragma once
// The things a program has going that must not outlive it when a signal
// ends it (child process groups, private temporary folders): threads add
// and remove values while they work, and the program's end closes the set
// and reads what is left.
//
// Closing and reading touch atomics only, as a signal handler may; adding
// may allocate, and a block of slots once in use stays for the life of the
// set, so that a reader never follows a pointer to freed memory.

#include <array>
#include <atomic>
#include <cstddef>
#include <new>

#include <time.h>

namespace tarnel::platform {

// `T` is a value whose default, T{}, marks a free slot (0, nullptr).
// Every member may be called from any thread.
template <typename T>
class LiveSet {
  static_assert(std::atomic<T>::is_always_lock_free);

 public:
  // One change under way: add and remove only while an open Change lives.
  // The set does not close while one does, so that a value added between
  // two steps of its owner (a child started, then listed) is not missed.
  // Once the set is closed a new Change is not open, and what it would have
  // changed is the closer's business.
  class Change {
   public:
    explicit Change(LiveSet& set) : set_(set) {
      set_.changing_.fetch_add(1);
      open_ = !set_.closed_.load();
      if (!open_) set_.changing_.fetch_sub(1);
    }
    ~Change() {
      if (open_) set_.changing_.fetch_sub(1);
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

    bool open() const { return open_; }

   private:
    LiveSet& set_;
    bool open_ = false;
  };

  LiveSet() = default;
  LiveSet(const LiveSet&) = delete;
  LiveSet& operator=(const LiveSet&) = delete;
  ~LiveSet() {
    for (Block* block = first_.next.load(); block;) {
      Block* next = block->next.load();
      delete block;
      block = next;
    }
  }

  // Within an open Change. False when no slot could be had: every block is
  // full and memory for another ran out.
  bool add(T value) {
    for (Block* block = &first_;;) {
      for (std::atomic<T>& slot : block->slots) {
        T free{};
        if (slot.compare_exchange_strong(free, value)) return true;
      }
      Block* next = block->next.load();
      if (next) {
        block = next;
        continue;
      }
      Block* made = new (std::nothrow) Block;
      if (!made) return false;
      made->slots[0].store(value);
      if (block->next.compare_exchange_strong(next, made)) return true;
      // Another thread hung its block there first: try that one.
      delete made;
      block = next;
    }
  }

  // Within an open Change; a value that is not in the set is no error.
  void remove(T value) {
    for (Block* block = &first_; block; block = block->next.load()) {
      for (std::atomic<T>& slot : block->slots) {
        T listed = value;
        if (slot.compare_exchange_strong(listed, T{})) return;
      }
    }
  }

  // No Change opens from now on. Returns once the changes under way have
  // ended, so that what for_each then reads is all there is; a change that
  // takes longer than two seconds is not waited for.
  void close() {
    closed_.store(true);
    for (int waited = 0; changing_.load() > 0 && waited < kLongestChangeMs; ++waited) {
      timespec pause{0, 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }

  bool closed() const { return closed_.load(); }

  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const Block* block = &first_; block; block = block->next.load()) {
      for (const std::atomic<T>& slot : block->slots) {
        T value = slot.load();
        if (value != T{}) visit(value);
      }
    }
  }

 private:
  static constexpr std::size_t kSlotsPerBlock = 64;
  static constexpr int kLongestChangeMs = 2000;

  struct Block {
    std::array<std::atomic<T>, kSlotsPerBlock> slots{};
    std::atomic<Block*> next{nullptr};
  };

  Block first_;
  std::atomic<bool> closed_{false};
  std::atomic<int> changing_{0};
};

}  // namespace tarnel::platform
