#pragma once
// EntityId: the id of one thing in a scene. Graphs, child lists, maps of ids
// and the merge all hold copies of the same ids, so an id is one shared,
// immutable buffer: copying it only counts a reference (atomically, since
// values holding ids may move between threads).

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
  std::string str() const { return std::string(text()); }

  // By the bytes of the text, a proper prefix first.
  friend bool operator==(const EntityId& a, const EntityId& b) {
    return a.rep_ == b.rep_ || a.text() == b.text();
  }
  friend std::strong_ordering operator<=>(const EntityId& a, const EntityId& b) {
    return a.text().compare(b.text()) <=> 0;
  }

 private:
  struct Rep {
    std::atomic<std::uint32_t> refs;
    std::uint32_t size;
    char bytes[1];
  };
  static Rep* make(std::string_view text);
  // Every empty id shares this buffer, which is never freed, so default ids
  // cost no allocation.
  static Rep empty_rep_;
  void release() noexcept;

  Rep* rep_;
};

std::ostream& operator<<(std::ostream& out, const EntityId& id);

}  // namespace tarnel::scene::graph

template <>
struct std::hash<tarnel::scene::graph::EntityId> {
  std::size_t operator()(const tarnel::scene::graph::EntityId& id) const noexcept {
    return std::hash<std::string_view>()(id.text());
  }
};
