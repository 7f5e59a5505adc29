/*
 * Manages the counted buffers behind entity ids: make() allocates one with a count of one, copies
 * add to it, and release() frees it when the last holder goes. The static empty buffer stays
 * outside the counting, so each path that touches a count tests for it first.
 */
#include "scene/graph/entity_id.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tarnel::scene::graph {

EntityId::Rep EntityId::empty_rep_{{1}, 0, {0}};

EntityId::Rep* EntityId::make(std::string_view text) {
  if (text.empty()) return &empty_rep_;
  // Header, text and a closing zero share one block: with an 8-byte header, abc takes 8 + 3 + 1 =
  // 12 bytes.
  void* raw = std::malloc(offsetof(Rep, bytes) + text.size() + 1);
  if (!raw) throw std::bad_alloc();
  Rep* rep = static_cast<Rep*>(raw);
  new (&rep->refs) std::atomic<std::uint32_t>(1);
  rep->size = static_cast<std::uint32_t>(text.size());
  std::memcpy(rep->bytes, text.data(), text.size());
  rep->bytes[text.size()] = 0;
  return rep;
}

std::uint64_t EntityId::head_of(std::string_view text) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint8_t byte = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
    // For ab this gives 0x6162000000000000, below the head of b, 0x6200000000000000.
    head = (head << 8) | byte;
  }
  return head;
}

EntityId::EntityId() : rep_(make({})), head_(0) {}
EntityId::EntityId(std::string_view text) : rep_(make(text)), head_(head_of(text)) {}

// The shared empty buffer is never counted: every move leaves one behind.
EntityId::EntityId(const EntityId& other) noexcept : rep_(other.rep_), head_(other.head_) {
  if (rep_ != &empty_rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
}

EntityId::EntityId(EntityId&& other) noexcept : rep_(other.rep_), head_(other.head_) {
  other.rep_ = &empty_rep_;
  other.head_ = 0;
}

EntityId& EntityId::operator=(const EntityId& other) noexcept {
  // The same buffer implies the same head, so self-assignment ends here too.
  if (rep_ != other.rep_) {
    if (other.rep_ != &empty_rep_) other.rep_->refs.fetch_add(1, std::memory_order_relaxed);
    release();
    rep_ = other.rep_;
    head_ = other.head_;
  }
  return *this;
}

EntityId& EntityId::operator=(EntityId&& other) noexcept {
  // Nothing is released here; the old buffer goes when the other id is destroyed or reassigned.
  std::swap(rep_, other.rep_);
  std::swap(head_, other.head_);
  return *this;
}

EntityId::~EntityId() { release(); }

void EntityId::release() noexcept {
  if (rep_ == &empty_rep_) return;
  if (rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep_->refs.~atomic();
    std::free(rep_);
  }
}

std::ostream& operator<<(std::ostream& out, const EntityId& id) { return out << id.text(); }

}  // namespace tarnel::scene::graph
