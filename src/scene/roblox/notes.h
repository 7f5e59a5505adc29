#pragma once
// Notes: what a Roblox document keeps per thing, by the thing's id, in id
// order. A place holds a note per thing, and a tree node per note cost an
// allocation to make, another to free and most of a read's lookups; here
// the ids stand in one sorted vector, each with the number of its note in
// a store that never moves a note once made. So, as with a tree map, a
// reference to a note stays good while others are added
// (`notes[id] = *roblox_note_of(doc, other)` copies from a note that the
// insert must not move).
//
// Adding an id out of order moves the ids after it, which suits the few
// notes added after a read; readers and merges fill one in id order with
// `of_sorted`.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "scene/graph/entity_id.h"
#include "scene/graph/flat_map.h"

namespace tarnel::scene::roblox {

struct XmlNote;

// A text that may be absent, shared by the copies of a note and never
// changed in place: one pointer, where an optional string took five in
// every note of a binary place, which has none.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::nullopt_t) {}
  SharedText(std::optional<std::string> text) {
    if (text) text_ = std::make_shared<const std::string>(std::move(*text));
  }

  explicit operator bool() const { return text_ != nullptr; }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return text_.get(); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || (a && b && *a == *b);
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a && *a == b; }

 private:
  std::shared_ptr<const std::string> text_;
};

// What a document keeps per thing.
struct Note {
  std::optional<std::int32_t> number;   // binary: the thing's referent number
  std::optional<std::uint32_t> order;   // binary: its place among the file's things in read order
  SharedText referent;                  // XML: the Item's referent attribute
  // XML: the Item's spelling. Shared and never changed in place, because
  // notes are copied between the three versions of a merge.
  std::shared_ptr<const XmlNote> xml;
  bool unnamed = false;       // the file gave no name, so the entity's name is its class
  std::uint8_t service = 0;   // binary: the INST chunk's service flag
};

class Notes {
  using Index = graph::FlatMap<graph::EntityId, std::uint32_t>;

 public:
  // An entry seen through an iterator: the id and its note.
  template <typename N>
  struct Entry {
    const graph::EntityId& first;
    N& second;
  };

  template <bool Const>
  class Iter {
    using Owner = std::conditional_t<Const, const Notes, Notes>;
    using N = std::conditional_t<Const, const Note, Note>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry<N>;
    using difference_type = std::ptrdiff_t;
    using reference = Entry<N>;
    struct pointer {
      Entry<N> entry;
      const Entry<N>* operator->() const { return &entry; }
    };

    Iter() = default;
    Iter(Owner* owner, Index::const_iterator at) : owner_(owner), at_(at) {}
    // A mutable iterator reads as a const one.
    operator Iter<true>() const requires(!Const) { return Iter<true>(owner_, at_); }

    Entry<N> operator*() const { return {at_->first, owner_->slot(at_->second)}; }
    pointer operator->() const { return {**this}; }
    Iter& operator++() {
      ++at_;
      return *this;
    }
    Iter operator++(int) {
      Iter was = *this;
      ++at_;
      return was;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }

   private:
    Owner* owner_ = nullptr;
    Index::const_iterator at_;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  using value_type = std::pair<graph::EntityId, Note>;

  // Entries already in id order, each id once.
  static Notes of_sorted(std::vector<value_type> items) {
    Notes notes;
    std::vector<Index::value_type> index;
    index.reserve(items.size());
    for (value_type& item : items) {
      index.emplace_back(std::move(item.first), static_cast<std::uint32_t>(notes.notes_.size()));
      notes.notes_.push_back(std::move(item.second));
    }
    notes.index_ = Index::of_sorted(std::move(index));
    return notes;
  }

  // For a builder walking ids in ascending order, which holds no list of
  // the entries beside the notes it fills: each note is moved in once. An
  // id out of order is added as `operator[]` adds it.
  void reserve(std::size_t n) { index_.reserve(n); }
  void append(graph::EntityId id, Note note) {
    if (!index_.empty() && !(std::prev(index_.end())->first < id)) {
      (*this)[id] = std::move(note);
      return;
    }
    index_.append(std::move(id), static_cast<std::uint32_t>(notes_.size()));
    notes_.push_back(std::move(note));
  }

  iterator begin() { return {this, index_.begin()}; }
  iterator end() { return {this, index_.end()}; }
  const_iterator begin() const { return {this, index_.begin()}; }
  const_iterator end() const { return {this, index_.end()}; }
  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }

  iterator find(const graph::EntityId& id) { return {this, std::as_const(index_).find(id)}; }
  const_iterator find(const graph::EntityId& id) const { return {this, index_.find(id)}; }
  bool contains(const graph::EntityId& id) const { return index_.contains(id); }
  std::size_t count(const graph::EntityId& id) const { return index_.count(id); }
  Note& at(const graph::EntityId& id) { return slot(index_.at(id)); }
  const Note& at(const graph::EntityId& id) const { return slot(index_.at(id)); }
  // The note of the id, made empty when there is none.
  Note& operator[](const graph::EntityId& id) {
    auto [at, made] = index_.try_emplace(id, static_cast<std::uint32_t>(notes_.size()));
    if (made) notes_.emplace_back();
    return slot(at->second);
  }

  // Moves the notes under each `from` to their `to` at once, as
  // FlatMap::rename_keys does; the notes themselves stay where they are.
  template <typename Renames>
  void rename_keys(const Renames& renames) {
    index_.rename_keys(renames);
  }

 private:
  Note& slot(std::uint32_t at) { return notes_[at]; }
  const Note& slot(std::uint32_t at) const { return notes_[at]; }

  Index index_;
  std::deque<Note> notes_;  // adding at the end moves no note
};

}  // namespace tarnel::scene::roblox
