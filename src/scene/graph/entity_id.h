#pragma once
// EntityId: the id of one thing in a scene. Graphs, child lists, maps of ids
// and the merge all hold copies of the same ids, so an id is one shared,
// immutable buffer: copying it only counts a reference (atomically, since
// values holding ids may move between threads).
//
// The first eight bytes of the text also stand in the id itself, so that
// the maps and sorts of a large scene order ids without following the
// pointer to their buffer, which costs a cache miss per comparison.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace tarnel::scene::graph {

class EntityId {
 public:
  // The empty text.
  EntityId();
  // Copies the bytes of `text` once.
  explicit EntityId(std::string_view text);
  EntityId(const EntityId& other) noexcept;
  EntityId(EntityId&& other) noexcept;
  EntityId& operator=(const EntityId& other) noexcept;
  EntityId& operator=(EntityId&& other) noexcept;
  ~EntityId();

  std::string_view text() const { return {rep_->bytes, rep_->size}; }
  // Orders ids whenever it differs (see `head_of`): a sort that keeps it
  // beside its keys reads an id's buffer only on a tie.
  std::uint64_t head() const { return head_; }
  std::string str() const { return std::string(text()); }
  // Asks for the buffer ahead of a copy, whose count update otherwise
  // waits for it: a walk copying millions of ids calls this some entries
  // ahead of the one it copies.
  void prefetch() const noexcept { __builtin_prefetch(rep_, 1); }

  // By the bytes of the text, a proper prefix first.
  friend bool operator==(const EntityId& a, const EntityId& b) {
    return a.head_ == b.head_ && (a.rep_ == b.rep_ || a.text() == b.text());
  }
  friend std::strong_ordering operator<=>(const EntityId& a, const EntityId& b) {
    if (a.head_ != b.head_) return a.head_ <=> b.head_;
    if (a.rep_ == b.rep_) return std::strong_ordering::equal;
    return a.text().compare(b.text()) <=> 0;
  }

 private:
  struct Rep {
    std::atomic<std::uint32_t> refs;
    std::uint32_t size;
    char bytes[1];
  };
  static Rep* make(std::string_view text);
  // The first eight bytes big-endian, zeros past the end: ordering these
  // numbers orders the texts whenever they differ, a proper prefix first.
  static std::uint64_t head_of(std::string_view text);
  // Every empty id shares this buffer, which is never freed, so default ids
  // cost no allocation.
  static Rep empty_rep_;
  void release() noexcept;

  Rep* rep_;
  std::uint64_t head_;
};

std::ostream& operator<<(std::ostream& out, const EntityId& id);

}  // namespace tarnel::scene::graph

template <>
struct std::hash<tarnel::scene::graph::EntityId> {
  std::size_t operator()(const tarnel::scene::graph::EntityId& id) const noexcept {
    return std::hash<std::string_view>()(id.text());
  }
};
