#pragma once
// FileTable: the journal's files by game path in byte order, with the face of
// a sorted map. A loaded journal may list a million files and is often read
// only to compare the folder with it, so what was read stays in the form it
// was read in: one array in file order whose paths point into the bytes read.
// Paths added since live in a small map beside the array, and a forgotten
// entry of the array is only marked gone, so that neither costs a pass over
// the array and no entry ever moves: as with a map, references to entries and
// iterators stay good while other paths are added, changed or forgotten.
//
// A plain value; copies share the bytes read, which never change. Reading
// from several threads at once is safe, changing needs sole use.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "workspace/journal/entry.h"

namespace tarnel::workspace::journal {

// A path as the table keeps it: a view of text the table holds, usable as a
// string_view, and turning into a std::string wherever one is asked for.
struct JournalPath : std::string_view {
  JournalPath() = default;
  explicit JournalPath(std::string_view text) : std::string_view(text) {}
  operator std::string() const { return std::string(data(), size()); }
};

// The entries of a journal as read: one block, its places filled where they
// lie rather than appended, so that threads filling parts of it each touch
// only their own memory. Copies are whole copies.
class ReadEntries {
 public:
  using value_type = std::pair<const JournalPath, Entry>;
  static_assert(std::is_trivially_destructible_v<value_type>, "places are freed without being emptied");

  ReadEntries() = default;
  // Room for `room` entries, none made.
  explicit ReadEntries(std::size_t room);
  ReadEntries(const ReadEntries& other);
  ReadEntries(ReadEntries&& other) noexcept;
  ReadEntries& operator=(ReadEntries other) noexcept;
  ~ReadEntries();

  // The first `made` places hold entries.
  void set_made(std::size_t made) { size_ = made; }
  value_type* data() { return data_; }
  value_type* begin() { return data_; }
  value_type* end() { return data_ + size_; }
  const value_type* begin() const { return data_; }
  const value_type* end() const { return data_ + size_; }
  value_type& operator[](std::size_t at) { return data_[at]; }
  const value_type& operator[](std::size_t at) const { return data_[at]; }
  std::size_t size() const { return size_; }

 private:
  value_type* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

class FileTable {
 public:
  using key_type = JournalPath;
  using mapped_type = Entry;
  using value_type = std::pair<const JournalPath, Entry>;
  using size_type = std::size_t;

 private:
  using Added = std::map<JournalPath, Entry, std::less<>>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FileTable::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return on_read_ ? table_->read_[read_at_] : *added_at_; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    // Equal when at the same entry, or both at the end.
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      if (a.on_read_ != b.on_read_) return false;
      return a.on_read_ ? a.read_at_ == b.read_at_ : a.added_at_ == b.added_at_;
    }

   private:
    friend class FileTable;
    const_iterator(const FileTable* table, std::size_t read_at, Added::const_iterator added_at);
    void settle();

    const FileTable* table_ = nullptr;
    std::size_t read_at_ = 0;  // the next entry of the array not gone
    Added::const_iterator added_at_;
    bool on_read_ = false;  // whether the array's entry comes first
  };
  using iterator = const_iterator;

  // Makes the entries read, each in its own place, from several threads at
  // once if need be. The places filled must be the first ones, in strictly
  // ascending byte order of path, the paths pointing into `bytes`.
  class Builder {
   public:
    Builder(std::shared_ptr<const void> bytes, std::size_t room);
    // Fills place `at` (below the room); each place once.
    void put(std::size_t at, std::string_view path, const Entry& entry) {
      std::construct_at(read_.data() + at, JournalPath(path), entry);
    }
    // Places [0, filled) have been put.
    FileTable finish(std::size_t filled) &&;

   private:
    std::shared_ptr<const void> bytes_;
    ReadEntries read_;
  };

  FileTable() = default;
  FileTable(const FileTable& other);
  FileTable(FileTable&&) noexcept = default;
  FileTable& operator=(const FileTable& other);
  FileTable& operator=(FileTable&&) noexcept = default;

  const_iterator begin() const;
  const_iterator end() const;
  const_iterator find(std::string_view path) const;
  // The first entry whose path is not below `path` in byte order.
  const_iterator lower_bound(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path) != end(); }
  size_type count(std::string_view path) const { return contains(path) ? 1 : 0; }
  // Throws std::out_of_range for a path not there, as a map's `at` does.
  const Entry& at(std::string_view path) const;
  size_type size() const { return read_.size() - gone_count_ + added_.size(); }
  bool empty() const { return size() == 0; }

  void insert_or_assign(std::string_view path, const Entry& entry);
  // Removes and gives the path's entry, if any.
  std::optional<Entry> extract(std::string_view path);

  friend bool operator==(const FileTable& a, const FileTable& b);

 private:
  // The array's position of the path, present or gone.
  std::optional<std::size_t> read_position(std::string_view path) const;
  std::size_t read_lower_bound(std::string_view path) const;
  std::size_t next_not_gone(std::size_t at) const;
  bool is_gone(std::size_t at) const { return !gone_.empty() && gone_[at]; }
  void add(std::string_view path, const Entry& entry);

  std::shared_ptr<const void> bytes_;  // what the array's paths point into
  ReadEntries read_;
  std::vector<bool> gone_;  // empty until the first entry of the array goes
  std::size_t gone_count_ = 0;
  Added added_;
  std::set<std::string, std::less<>> added_paths_;  // what added_'s paths point into
};

}  // namespace tarnel::workspace::journal
